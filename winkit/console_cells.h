// Drawing on the Windows console through its cell calls (the buffer's
// cells written as rectangles, the cursor placed and shown or hidden),
// which every console carries out the same way, whatever it does with
// sequences.  Apart from the system calls so that it runs (and is tested)
// anywhere; the renderer decides what changed.
#ifndef WINKIT_CONSOLE_CELLS_H
#define WINKIT_CONSOLE_CELLS_H

#include <cstdint>
#include <vector>

#include "winkit/renderer.h"

namespace winkit::console {

// One cell as the console's CHAR_INFO holds it.
struct CharInfo {
  char16_t ch = u' ';
  std::uint16_t attr = 0x07;
  bool operator==(const CharInfo&) const = default;
};

// Cells of the console's window, counted from 0 like the console's own
// coordinates, both ends included.
struct Region {
  int top = 0, left = 0, bottom = -1, right = -1;
  int rows() const { return bottom - top + 1; }
  int cols() const { return right - left + 1; }
  bool operator==(const Region&) const = default;
};

// The console's cell calls on the screen the kit draws on, in coordinates
// of its window; false when the console refuses.
class CellApi {
 public:
  virtual ~CellApi() = default;
  // region's cells, row by row.
  virtual bool write_cells(const std::vector<CharInfo>& cells, const Region& region) = 0;
  virtual bool set_cursor(int row, int col) = 0;
  virtual bool show_cursor(bool visible) = 0;
  // The attribute of what is written as text at the cursor.
  virtual bool set_text_attribute(std::uint16_t attr) = 0;
};

// The cell of the model as the console shows it: the character as its
// Unicode code point (all of code page 437 lies in one UTF-16 unit) and
// the attribute byte as it is, since the console's 16 colours are the old
// ones with the same bits: intensity, red, green, blue for the text, the
// same four above them for the background.
CharInfo char_info(const Cell& cell);

// Collects one render's changed cells and writes them as rectangles: each
// band of consecutive changed rows once, from its leftmost to its
// rightmost changed column (the unchanged cells inside it are written as
// they already are).  Model rows and columns from 1 are the window's from 0.
class CellPainter : public Painter {
 public:
  explicit CellPainter(CellApi& api) : api_(api) {}
  void clear(int rows, int cols) override;
  void cells(const Screen& model, int row, int col_from, int col_to) override;
  void end(const Screen& model, int row, int col) override;

 private:
  void write_band(const Screen& model);

  CellApi& api_;
  Region band_;  // model coordinates; empty before the first cell
};

}  // namespace winkit::console

#endif
