/*
 * Keeps the grid as one row-by-row vector, clipping writes and clamping the cursor in long long
 * before anything is narrowed to int.
 */
#include "winkit/screen.h"

#include <algorithm>

namespace winkit {

// cells_ is declared after rows_ and cols_, so it is sized from their clamped values.
Screen::Screen(int rows, int cols)
    : rows_(std::max(rows, 0)),
      cols_(std::max(cols, 0)),
      cells_(static_cast<std::size_t>(rows_) * cols_) {}

void Screen::put(long long row, long long col, std::uint8_t ch, int attr) {
  if (!contains(row, col)) return;
  Cell& c = cells_[index(static_cast<int>(row), static_cast<int>(col))];
  c.ch = ch;
  if (attr >= 0) c.attr = static_cast<std::uint8_t>(attr);
}

void Screen::fill(long long top, long long left, long long bottom,
                  long long right, std::uint8_t ch, int attr) {
  // A rectangle wholly off the grid turns empty: with 25 rows, 30 to 40 becomes 30 to 25.
  top = std::max(top, 1LL);
  left = std::max(left, 1LL);
  bottom = std::min(bottom, static_cast<long long>(rows_));
  right = std::min(right, static_cast<long long>(cols_));
  for (long long r = top; r <= bottom; ++r)
    for (long long c = left; c <= right; ++c) put(r, c, ch, attr);
}

void Screen::grow(int rows, int cols, Cell blank) {
  rows = std::max(rows, rows_);
  cols = std::max(cols, cols_);
  if (rows == rows_ && cols == cols_) return;
  std::vector<Cell> cells(static_cast<std::size_t>(rows) * cols, blank);
  // The row stride may change: from 80 to 100 columns, row 2 moves from entry 80 to 100. index()
  // needs the old cols_ until the copy ends.
  for (int r = 1; r <= rows_; ++r)
    std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(index(r, 1)), cols_,
                cells.begin() + static_cast<std::ptrdiff_t>(r - 1) * cols);
  rows_ = rows;
  cols_ = cols;
  cells_ = std::move(cells);
}

void Screen::set_cursor(long long row, long long col) {
  // The inner max keeps clamp's bounds in order on an empty grid, leaving the cursor at 1.
  cursor_row_ = static_cast<int>(std::clamp(row, 1LL, std::max(1LL, static_cast<long long>(rows_))));
  cursor_col_ = static_cast<int>(std::clamp(col, 1LL, std::max(1LL, static_cast<long long>(cols_))));
}

}  // namespace winkit
