// The window kit's state, shared by the kit operations and the console
// services.
#ifndef WINKIT_KIT_H
#define WINKIT_KIT_H

#include <optional>
#include <vector>

#include "winkit/renderer.h"
#include "winkit/screen.h"

namespace winkit::detail {

// One open window.  Its outer rectangle is rows x cols cells from (row, col);
// with a border the interior is the rectangle less its outer ring.  under
// holds the cells of [under_top, under_bottom] x [under_left, under_right]
// as they were before the window opened, clipped to the screen, row by row.
struct Window {
  long long row = 1, col = 1, rows = 0, cols = 0;
  int wattr = 0x07;
  bool border = false;
  bool hide_cursor = false;
  long long under_top = 1, under_left = 1, under_bottom = 0, under_right = 0;
  std::vector<Cell> under;
  // The window below's cursor when this opened (its end-of-text position
  // stays in its own Window, untouched while it is covered).
  int below_row = 1, below_col = 1;
  bool below_visible = true;
  // This window's end-of-text position, in screen coordinates.
  long long eos_row = 1, eos_col = 1;

  long long top() const { return row + (border ? 1 : 0); }
  long long left() const { return col + (border ? 1 : 0); }
  long long bottom() const { return row + rows - 1 - (border ? 1 : 0); }
  long long right() const { return col + cols - 1 - (border ? 1 : 0); }
};

// Invariant: windows is never empty after qinit; windows[0] is the base
// window, the whole screen without a border.
struct Kit {
  Screen screen;
  std::vector<Window> windows{Window{}};
  int modes = 0;
  bool draw = false;       // standard output is a terminal we draw on
  bool input_tty = false;  // standard input is a terminal
  bool utf8 = false;
  std::optional<Renderer> renderer;
};

Kit& kit();

// Brings the terminal up to date with the model when drawing.
void show();

}  // namespace winkit::detail

#endif
