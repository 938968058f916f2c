// Shows a screen model on an ECMA-48 terminal, sending only the cells that
// differ from what the terminal is known to show.  Autowrap is off while
// cells are drawn, so the last column never scrolls the screen.
#ifndef WINKIT_RENDERER_H
#define WINKIT_RENDERER_H

#include <string>
#include <vector>

#include "winkit/screen.h"

namespace winkit {

// Invariants: shown_ and known_ have model_rows_ * model_cols_ entries;
// known_[i] means the terminal shows shown_[i] at that cell.
class Renderer {
 public:
  // utf8: characters as UTF-8, otherwise as ASCII stand-ins.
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

  // Appends the bytes that bring the terminal to show model, with its
  // cursor, and the pen set to the cursor cell's attribute.  Returns
  // whether any cell was drawn.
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
