// The screen model: a grid of code-page-437 cells with attribute bytes and
// a cursor.  Every write is clipped to the grid, so callers may pass any
// position.
#ifndef WINKIT_SCREEN_H
#define WINKIT_SCREEN_H

#include <cstdint>
#include <vector>

namespace winkit {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Invariants: cells_.size() == rows_ * cols_; rows_, cols_ >= 0; the cursor
// lies on the grid (1 <= row <= rows_, 1 <= col <= cols_) unless the grid
// is empty.
class Screen {
 public:
  Screen() = default;
  Screen(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool contains(long long row, long long col) const {
    return row >= 1 && row <= rows_ && col >= 1 && col <= cols_;
  }

  // The cell at (row, col), which must lie on the grid.
  const Cell& at(int row, int col) const { return cells_[index(row, col)]; }
  // Writes one cell; attr < 0 keeps the cell's attribute.  Off the grid:
  // nothing.
  void put(long long row, long long col, std::uint8_t ch, int attr);
  // Writes the cells of [top, bottom] x [left, right], clipped.
  void fill(long long top, long long left, long long bottom, long long right,
            std::uint8_t ch, int attr);

  // At least rows x cols: the cells kept where they are, the new ones
  // set to blank.  Never smaller.
  void grow(int rows, int cols, Cell blank);

  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Moves the cursor, clamped onto the grid.
  void set_cursor(long long row, long long col);
  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }

 private:
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>(row - 1) * cols_ + (col - 1);
  }

  int rows_ = 0;
  int cols_ = 0;
  std::vector<Cell> cells_;
  int cursor_row_ = 1;
  int cursor_col_ = 1;
  bool cursor_visible_ = true;
};

}  // namespace winkit

#endif
