/*
 * Edits one row of characters by decoded keys and reports what each key did. press() matches
 * extended keys by scan code, then the control codes, and inserts what is left as a character.
 * Deletions go through erase(), which moves the cursor too, so text and cursor change together and
 * the closing assertion holds.
 */
#include "winkit/field.h"

#include <cassert>

namespace winkit {
namespace {

// Scan codes of the extended keys that edit.
constexpr int kHome = 71, kLeft = 75, kRight = 77, kEnd = 79, kDelete = 83;

// Ctrl with a letter arrives as the letter's code less 64: ctrl('C') is 67 - 64 = 3.
constexpr int ctrl(char c) { return c - '@'; }

bool is_space(std::uint8_t shown) { return shown == ' '; }

}  // namespace

// Leaving the cursor at from suits both directions: Backspace at 5 erases [4, 5) and ends at 4,
// Delete at 5 erases [5, 6) and stays.
void Field::erase(std::size_t from, std::size_t to) {
  chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(from),
               chars_.begin() + static_cast<std::ptrdiff_t>(to));
  cursor_ = from;
}

FieldEvent Field::press(Key key, std::string_view bytes) {
  FieldEvent ev = FieldEvent::kEdited;
  if (key.code == 0) {
    switch (key.scan) {
      case kLeft: if (cursor_ > 0) --cursor_; break;
      case kRight: if (cursor_ < chars_.size()) ++cursor_; break;
      case kHome: cursor_ = 0; break;
      case kEnd: cursor_ = chars_.size(); break;
      case kDelete: if (cursor_ < chars_.size()) erase(cursor_, cursor_ + 1); break;
      default: ev = FieldEvent::kIgnored;
    }
  } else if (key.code == '\r' || key.code == '\n') {
    ev = FieldEvent::kEnter;
  } else if (key.code == 0x1B) {
    ev = FieldEvent::kCancel;
  } else if (key.code == ctrl('C')) {
    ev = FieldEvent::kInterrupt;
  } else if (key.code == ctrl('D')) {
    if (chars_.empty()) ev = FieldEvent::kCancel;
    else if (cursor_ < chars_.size()) erase(cursor_, cursor_ + 1);
  } else if (key.code == ctrl('H')) {
    if (cursor_ > 0) erase(cursor_ - 1, cursor_);
  } else if (key.code == ctrl('U')) {
    erase(0, chars_.size());
  } else if (key.code == ctrl('W')) {
    // The blanks before the cursor, then the word before them.
    std::size_t from = cursor_;
    while (from > 0 && is_space(chars_[from - 1].shown)) --from;
    while (from > 0 && !is_space(chars_[from - 1].shown)) --from;
    // With "ab cd  " and the cursor at 7, from stops at 5, then at 3, so "ab " is left.
    erase(from, cursor_);
  } else if (key.code == ctrl('A')) {
    cursor_ = 0;
  } else if (key.code == ctrl('E')) {
    cursor_ = chars_.size();
  } else if (key.code < 0x20 || key.code == 0x7F || bytes.empty()) {
    ev = FieldEvent::kIgnored;  // Tab and the other control keys
  } else if (chars_.size() >= width_) {
    // Tested after the editing keys, so a full field can still be edited.
    ev = FieldEvent::kFull;
  } else {
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                  Char{std::string(bytes), static_cast<std::uint8_t>(key.code)});
    ++cursor_;
  }
  assert(cursor_ <= chars_.size() && chars_.size() <= width_);
  return ev;
}

std::string Field::text(std::size_t max_chars) const {
  std::string out;
  for (std::size_t i = 0; i < chars_.size() && i < max_chars; ++i) out += chars_[i].bytes;
  return out;
}

}  // namespace winkit
