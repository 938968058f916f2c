#include "winkit/renderer.h"

#include <algorithm>
#include <cstdio>

#include "winkit/colour.h"
#include "winkit/cp437.h"

namespace winkit {
namespace {

void move_to(std::string& out, int row, int col) {
  char buf[32];  // room for any two ints
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
  out += buf;
}

void pen(std::string& out, std::uint8_t attr) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", sgr_foreground(attr),
                sgr_background(attr));
  out += buf;
}

}  // namespace

Renderer::Renderer(bool utf8, int term_rows, int term_cols)
    : utf8_(utf8), term_rows_(term_rows), term_cols_(term_cols) {}

void Renderer::resize(int term_rows, int term_cols) {
  term_rows_ = term_rows;
  term_cols_ = term_cols;
  forget_all();
}

void Renderer::forget_all() {
  std::fill(known_.begin(), known_.end(), false);
  clear_first_ = true;
}

void Renderer::forget(int row, int col_from, int col_to) {
  if (row < 1 || row > model_rows_) return;
  col_from = std::max(col_from, 1);
  col_to = std::min(col_to, model_cols_);
  for (int c = col_from; c <= col_to; ++c) known_[index(row, c)] = false;
}

void Renderer::cleared(const Screen& model) {
  fit(model);
  for (int r = 1; r <= model_rows_; ++r)
    for (int c = 1; c <= model_cols_; ++c) {
      shown_[index(r, c)] = model.at(r, c);
      known_[index(r, c)] = true;
    }
  clear_first_ = false;
}

void Renderer::fit(const Screen& model) {
  if (model.rows() == model_rows_ && model.cols() == model_cols_) return;
  model_rows_ = model.rows();
  model_cols_ = model.cols();
  shown_.assign(static_cast<std::size_t>(model_rows_) * model_cols_, Cell{});
  known_.assign(shown_.size(), false);
}

bool Renderer::render(const Screen& model, std::string& out) {
  fit(model);
  out += "\x1b[?7l";
  if (clear_first_) {
    // Whatever lies outside the model is left blank.
    out += "\x1b[0m\x1b[2J";
    clear_first_ = false;
  }
  const int rows = std::min(model_rows_, term_rows_);
  const int cols = std::min(model_cols_, term_cols_);
  bool drew = false;
  int at_row = 0, at_col = 0;  // where the terminal's cursor is; 0: unknown
  int attr = -1;               // the terminal's pen; -1: unknown
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const Cell& cell = model.at(r, c);
      std::size_t i = index(r, c);
      if (known_[i] && shown_[i] == cell) continue;
      if (r != at_row || c != at_col) move_to(out, r, c);
      if (cell.attr != attr) pen(out, cell.attr);
      attr = cell.attr;
      if (utf8_)
        append_utf8(out, cp437_to_unicode(cell.ch));
      else
        out += cp437_to_ascii(cell.ch);
      // With autowrap off the cursor stays on the last column.
      at_row = r;
      at_col = c < term_cols_ ? c + 1 : 0;
      shown_[i] = cell;
      known_[i] = true;
      drew = true;
    }
  }
  if (rows > 0 && cols > 0) {
    int cr = std::min(model.cursor_row(), rows);
    int cc = std::min(model.cursor_col(), cols);
    move_to(out, cr, cc);
    // What the program prints at the cursor comes out in the cell's colours.
    pen(out, model.at(cr, cc).attr);
  }
  out += model.cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
  out += "\x1b[?7h";
  return drew;
}

}  // namespace winkit
