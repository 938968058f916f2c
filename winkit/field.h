// The line editor of the account prompt: a one-row field of cells edited
// in place, fed with decoded keys (winkit/keys.h) so that it knows nothing
// of the terminal the keys come from.  The caller draws the field and
// reads the keys; the field only says what it holds and where its cursor
// stands.
#ifndef WINKIT_FIELD_H
#define WINKIT_FIELD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winkit/keys.h"

namespace winkit {

// What a key press did to the field.
enum class FieldEvent {
  kEdited,     // the text or the cursor may have changed
  kIgnored,    // a key that does not edit: nothing changed
  kFull,       // a character that no longer fits: nothing changed
  kEnter,      // the line is done
  kCancel,     // Esc, or Ctrl-D on an empty field
  kInterrupt,  // Ctrl-C arriving as a character (signal keys off)
};

// Invariant: 0 <= cursor_ <= chars_.size() <= width_; every character
// takes one cell.
class Field {
 public:
  explicit Field(std::size_t width) : width_(width) {}

  // Applies one key press.  bytes are the bytes the key came as; for a
  // character they are what the field keeps of it (its UTF-8 form, or its
  // single byte outside UTF-8), and key.code is the code-page-437 code that
  // shows it.  An empty bytes makes a character key one that does not edit.
  FieldEvent press(Key key, std::string_view bytes);

  std::size_t size() const { return chars_.size(); }
  std::size_t width() const { return width_; }
  // Cells from the field's start: 0 to size().
  std::size_t cursor() const { return cursor_; }
  // The code-page-437 code shown in cell i (i < size()).
  std::uint8_t shown(std::size_t i) const { return chars_[i].shown; }
  // The bytes of the first max_chars characters.
  std::string text(std::size_t max_chars) const;

 private:
  struct Char {
    std::string bytes;
    std::uint8_t shown;
  };
  void erase(std::size_t from, std::size_t to);  // characters [from, to)

  std::size_t width_;
  std::vector<Char> chars_;
  std::size_t cursor_ = 0;
};

}  // namespace winkit

#endif
