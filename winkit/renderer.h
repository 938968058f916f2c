// Shows a screen model on a terminal or console, sending only the cells
// that differ from what it is known to show.  What the changes are is
// decided here once; how they are sent is a Painter's: ECMA-48 sequences
// (below), or the Windows console's cell calls (winkit/console_cells.h).
#ifndef WINKIT_RENDERER_H
#define WINKIT_RENDERER_H

#include <string>
#include <vector>

#include "winkit/screen.h"

namespace winkit {

// Sends one render's changes; a painter serves one render.
class Painter {
 public:
  virtual ~Painter() = default;
  // The whole rows x cols screen to blanks in the default colours.
  virtual void clear(int rows, int cols) = 0;
  // Cells [col_from, col_to] of row must show model's cells; calls come
  // row by row, left to right.
  virtual void cells(const Screen& model, int row, int col_from, int col_to) = 0;
  // The render's end: the cursor at (row, col), shown as model says, the
  // pen in that cell's attribute; row is 0 when nothing is on screen.
  virtual void end(const Screen& model, int row, int col) = 0;
};

// ECMA-48: autowrap off while cells are drawn, so the last column never
// scrolls the screen.  utf8: characters as UTF-8, otherwise as ASCII
// stand-ins.
class EcmaPainter : public Painter {
 public:
  EcmaPainter(bool utf8, int term_cols, std::string& out);
  void clear(int rows, int cols) override;
  void cells(const Screen& model, int row, int col_from, int col_to) override;
  void end(const Screen& model, int row, int col) override;

 private:
  bool utf8_;
  int term_cols_;
  std::string& out_;
  int at_row_ = 0, at_col_ = 0;  // where the terminal's cursor is; 0: unknown
  int attr_ = -1;                // the terminal's pen; -1: unknown
};

// Invariants: shown_ and known_ have model_rows_ * model_cols_ entries;
// known_[i] means the terminal shows shown_[i] at that cell.
class Renderer {
 public:
  // utf8: for render's ECMA-48 stream, as EcmaPainter takes it.
  Renderer(bool utf8, int term_rows, int term_cols);

  // A new terminal size; everything is drawn again, on a cleared screen.
  void resize(int term_rows, int term_cols);
  // The terminal shows what it likes: everything is drawn again, on a
  // cleared screen.
  void forget_all();
  // Cells [col_from, col_to] of row no longer show what they did.
  void forget(int row, int col_from, int col_to);
  // The terminal was cleared to default blanks, as the model now is.
  void cleared(const Screen& model);

  // Brings the terminal to show model, with its cursor, through painter.
  // Returns whether any cell was drawn.
  bool render(const Screen& model, Painter& painter);
  // The same as ECMA-48 bytes appended to out, the pen left in the cursor
  // cell's attribute.
  bool render(const Screen& model, std::string& out);

 private:
  void fit(const Screen& model);
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>(row - 1) * model_cols_ + (col - 1);
  }

  bool utf8_;
  int term_rows_;
  int term_cols_;
  bool clear_first_ = true;
  int model_rows_ = 0;
  int model_cols_ = 0;
  std::vector<Cell> shown_;
  std::vector<bool> known_;
};

}  // namespace winkit

#endif
