/*
 * Gathers a render's changed cells into rectangles and writes them through the console's cell
 * calls. Successive cells() calls widen a pending band; a row that doesn't adjoin it makes
 * write_band() send it and start another. The last band stays pending until end(), which must
 * therefore close each render.
 */
#include "winkit/console_cells.h"

#include <algorithm>

#include "winkit/cp437.h"

namespace winkit::console {

CharInfo char_info(const Cell& cell) {
  return CharInfo{static_cast<char16_t>(cp437_to_unicode(cell.ch)), cell.attr};
}

void CellPainter::clear(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  const std::vector<CharInfo> blank(static_cast<std::size_t>(rows) * cols, char_info(Cell{}));
  api_.write_cells(blank, Region{0, 0, rows - 1, cols - 1});
}

void CellPainter::cells(const Screen& model, int row, int col_from, int col_to) {
  // Rows are expected in ascending order, as bottom simply becomes row. Row 3, columns 5-9, then
  // row 4, columns 2-6, give rows 3-4, columns 2-9.
  if (band_.rows() > 0 && row <= band_.bottom + 1) {
    band_.bottom = row;
    band_.left = std::min(band_.left, col_from);
    band_.right = std::max(band_.right, col_to);
    return;
  }
  write_band(model);
  band_ = Region{row, col_from, row, col_to};
}

void CellPainter::write_band(const Screen& model) {
  if (band_.rows() <= 0) return;
  std::vector<CharInfo> out;
  out.reserve(static_cast<std::size_t>(band_.rows()) * band_.cols());
  for (int r = band_.top; r <= band_.bottom; ++r)
    for (int c = band_.left; c <= band_.right; ++c) out.push_back(char_info(model.at(r, c)));
  api_.write_cells(out, Region{band_.top - 1, band_.left - 1, band_.bottom - 1, band_.right - 1});
  // A default Region has bottom -1, so rows() is 0 and the band counts as empty.
  band_ = Region{};
}

void CellPainter::end(const Screen& model, int row, int col) {
  write_band(model);
  if (row > 0) {
    api_.set_cursor(row - 1, col - 1);
    // What the console echoes at the cursor comes out in the cell's colours.
    api_.set_text_attribute(char_info(model.at(row, col)).attr);
  }
  api_.show_cursor(model.cursor_visible());
}

}  // namespace winkit::console
