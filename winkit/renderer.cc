/*
 * Brings a terminal up to date with the screen model by drawing only the cells that differ from
 * those last drawn. Renderer remembers the drawn cells in shown_ and whether that memory holds in
 * known_; render() gathers changed cells into runs and calls the painter's clear(), cells() and
 * end() in that order. EcmaPainter appends escape sequences to a string and tracks position and
 * colours to leave out needless ones.
 */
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

EcmaPainter::EcmaPainter(bool utf8, int term_cols, std::string& out)
    : utf8_(utf8), term_cols_(term_cols), out_(out) {
  // Autowrap goes off so that writing the last column neither wraps nor scrolls; end() turns it on
  // again.
  out_ += "\x1b[?7l";
}

void EcmaPainter::clear(int, int) {
  out_ += "\x1b[0m\x1b[2J";
  // No cell's attribute is -1, so the next cell sets its colours again after this reset.
  attr_ = -1;
}

void EcmaPainter::cells(const Screen& model, int row, int col_from, int col_to) {
  for (int c = col_from; c <= col_to; ++c) {
    const Cell& cell = model.at(row, c);
    if (row != at_row_ || c != at_col_) move_to(out_, row, c);
    if (cell.attr != attr_) pen(out_, cell.attr);
    attr_ = cell.attr;
    if (utf8_)
      append_utf8(out_, cp437_to_unicode(cell.ch));
    else
      out_ += cp437_to_ascii(cell.ch);
    // With autowrap off the cursor stays on the last column.
    at_row_ = row;
    // Column 0 matches no cell, so whatever is drawn after the last column starts with an explicit
    // move.
    at_col_ = c < term_cols_ ? c + 1 : 0;
  }
}

void EcmaPainter::end(const Screen& model, int row, int col) {
  if (row > 0) {
    move_to(out_, row, col);
    // What the program prints at the cursor comes out in the cell's colours.
    pen(out_, model.at(row, col).attr);
  }
  out_ += model.cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
  out_ += "\x1b[?7h";
}

Renderer::Renderer(bool utf8, int term_rows, int term_cols)
    : utf8_(utf8), term_rows_(term_rows), term_cols_(term_cols) {}

void Renderer::resize(int term_rows, int term_cols) {
  term_rows_ = term_rows;
  term_cols_ = term_cols;
  forget_all();
}

// Clearing known_ makes every cell count as changed, and the flag makes the next render() blank
// the terminal before drawing them.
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

// Records the model as already on the terminal, drawing nothing, so the next render() sends only
// later changes.
void Renderer::cleared(const Screen& model) {
  fit(model);
  for (int r = 1; r <= model_rows_; ++r)
    for (int c = 1; c <= model_cols_; ++c) {
      shown_[index(r, c)] = model.at(r, c);
      known_[index(r, c)] = true;
    }
  clear_first_ = false;
}

// A new size makes the old indexes meaningless, so all cells become unknown; with the same size
// the memory is kept.
void Renderer::fit(const Screen& model) {
  if (model.rows() == model_rows_ && model.cols() == model_cols_) return;
  model_rows_ = model.rows();
  model_cols_ = model.cols();
  shown_.assign(static_cast<std::size_t>(model_rows_) * model_cols_, Cell{});
  known_.assign(shown_.size(), false);
}

bool Renderer::render(const Screen& model, Painter& painter) {
  fit(model);
  if (clear_first_) {
    // Whatever lies outside the model is left blank.
    painter.clear(term_rows_, term_cols_);
    clear_first_ = false;
  }
  const int rows = std::min(model_rows_, term_rows_);
  const int cols = std::min(model_cols_, term_cols_);
  bool drew = false;
  for (int r = 1; r <= rows; ++r) {
    int run = 0;  // the first column of the changed cells before c; 0: none
    // The extra column past the end never counts as changed, so it closes a run that reaches the
    // edge. With columns 3 to 5 and 80 of 80 changed, the calls cover 3 to 5 and 80 to 80.
    for (int c = 1; c <= cols + 1; ++c) {
      bool changed = false;
      if (c <= cols) {
        const std::size_t i = index(r, c);
        changed = !known_[i] || !(shown_[i] == model.at(r, c));
        if (changed) {
          shown_[i] = model.at(r, c);
          known_[i] = true;
        }
      }
      if (changed && !run) run = c;
      if (!changed && run) {
        painter.cells(model, r, run, c - 1);
        run = 0;
        drew = true;
      }
    }
  }
  // A cursor outside the part that fits is held at its edge; with no cell to stand on, row 0 tells
  // the painter to skip placing it.
  if (rows > 0 && cols > 0)
    painter.end(model, std::min(model.cursor_row(), rows), std::min(model.cursor_col(), cols));
  else
    painter.end(model, 0, 0);
  return drew;
}

bool Renderer::render(const Screen& model, std::string& out) {
  EcmaPainter painter(utf8_, term_cols_, out);
  return render(model, painter);
}

}  // namespace winkit
