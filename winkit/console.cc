// Keys, lines and clearing, on a terminal or on plain streams.
#include "winkit/console.h"


#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "winkit/field.h"
#include "winkit/keys.h"
#include "winkit/kit.h"
#include "winkit/plain.h"
#include "winkit/terminal.h"

namespace winkit {
namespace {

using detail::kit;

// Standard input of a terminal in key mode.  A repaint asked for by a
// signal or a resize is done while waiting.
class TerminalBytes : public ByteSource {
 public:
  int next(int timeout_ms) override {
    if (pending_ >= 0) return std::exchange(pending_, -1);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int wait = -1;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::max<long long>(left.count(), 0));
      }
      int b = term::read_key_byte(wait);
      if (b != term::kInterrupted) return b;
      detail::show();
    }
  }
  void unread(int byte) override { pending_ = byte; }

 private:
  int pending_ = -1;
};

// A line already read, decoded again to find what to drop from it.
class StringBytes : public ByteSource {
 public:
  explicit StringBytes(const std::string& s) : s_(s) {}
  int next(int) override {
    return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_++]) : -1;
  }
  void unread(int) override { --pos_; }
  std::size_t pos() const { return pos_; }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
};

TerminalBytes& terminal_bytes() {
  static TerminalBytes t;
  return t;
}

// Drops the escape sequences from a typed line and gives, for the model,
// the code-page-437 code of each character left.
std::string without_escapes(const std::string& line, bool utf8,
                            std::string* shown) {
  std::string kept;
  StringBytes in(line);
  for (int b; (b = in.next(0)) >= 0;) {
    std::size_t start = in.pos() - 1;
    Key k = decode_key(b, in, utf8);
    if (b == 0x1B) continue;
    kept.append(line, start, in.pos() - start);
    if (shown) *shown += static_cast<char>(k.code ? k.code : b);
  }
  return kept;
}

// One line from a terminal in line mode.  *ended: the input ended before
// any byte (Ctrl-D on an empty line).
std::string read_terminal_line(bool* ended) {
  std::string line;
  *ended = !term::read_typed_line(line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// A byte of input, after the one a key read looked at and gave back.
int pushed_byte = -1;
int next_input_byte() {
  return pushed_byte >= 0 ? std::exchange(pushed_byte, -1) : term::read_input_byte();
}

// Byte by byte, so that what follows the line is left for the next read.
// At most kKeep bytes are kept and kScan read: input without line ends
// (a device of zeros) cannot hold the program or fill its memory.
std::string read_stream_line(bool* ended) {
  constexpr std::size_t kKeep = 1024, kScan = 1 << 16;
  std::string line;
  int b = next_input_byte();
  *ended = b < 0;
  for (std::size_t n = 0; b >= 0 && b != '\n' && n < kScan; ++n, b = next_input_byte())
    if (line.size() < kKeep) line += static_cast<char>(b);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The bytes the decoder takes from a source, less those it hands back.
class RecordedBytes : public ByteSource {
 public:
  RecordedBytes(ByteSource& in, int first) : in_(in), got_(1, static_cast<char>(first)) {}
  int next(int timeout_ms) override {
    int b = in_.next(timeout_ms);
    if (b >= 0) got_ += static_cast<char>(b);
    return b;
  }
  void unread(int byte) override {
    got_.pop_back();
    in_.unread(byte);
  }
  const std::string& got() const { return got_; }

 private:
  ByteSource& in_;
  std::string got_;
};

std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// What a field keeps of a key: the bytes of a whole character, or nothing
// (a sequence, or broken UTF-8, which must not reach a file name).
std::string character_bytes(const Key& key, const std::string& got, bool utf8) {
  if (key.code == 0 || got.empty() || got[0] == 0x1B) return {};
  if (utf8 && utf8_length(static_cast<unsigned char>(got[0])) != got.size()) return {};
  return got;
}

// The bytes of the first n characters of s.
std::string first_chars(const std::string& s, std::size_t n, bool utf8) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size(); ++i) {
    bool starts = !utf8 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    if (starts && chars++ == n) break;
  }
  return s.substr(0, i);
}

// The cells from the cursor to the right edge of the top window's
// interior, or of the screen when the cursor is outside it.
std::size_t field_width(int row, int col) {
  auto& k = kit();
  const detail::Window& w = k.windows.back();
  long long right = k.screen.cols();
  if (row >= w.top() && row <= w.bottom() && col >= w.left() && col <= w.right())
    right = std::min(right, w.right());
  return right >= col ? static_cast<std::size_t>(right - col + 1) : 0;
}

// The field editor at the cursor, on a terminal that is drawn on.
bool edit_field(std::string& out, std::size_t length) {
  auto& k = kit();
  Screen& s = k.screen;
  const int row = s.cursor_row(), col = s.cursor_col();
  Field field(field_width(row, col));
  std::vector<std::uint8_t> under;  // what the field's cells show when empty
  for (std::size_t i = 0; i < field.width(); ++i)
    under.push_back(s.at(row, col + static_cast<int>(i)).ch);
  const bool was_visible = s.cursor_visible();
  s.set_cursor_visible(true);
  TerminalBytes& in = terminal_bytes();
  FieldEvent ev = FieldEvent::kEdited;
  while (ev != FieldEvent::kEnter && ev != FieldEvent::kCancel) {
    if (ev == FieldEvent::kEdited) {
      for (std::size_t i = 0; i < field.width(); ++i)
        s.put(row, col + static_cast<long long>(i), i < field.size() ? field.shown(i) : under[i], -1);
      // A full field keeps the cursor on its last cell, off the border.
      std::size_t at = std::min(field.cursor(), field.width() ? field.width() - 1 : 0);
      s.set_cursor(row, col + static_cast<long long>(at));
    }
    detail::show();
    int b = in.next(-1);
    if (b < 0) {
      ev = FieldEvent::kCancel;  // the terminal hung up
      break;
    }
    RecordedBytes rec(in, b);
    Key key = decode_key(b, rec, k.utf8);
    ev = field.press(key, character_bytes(key, rec.got(), k.utf8));
    if (ev == FieldEvent::kFull) term::write_out("\a", 1);
    if (ev == FieldEvent::kInterrupt) term::interrupt();  // signal keys were off
  }
  s.set_cursor(row, col + static_cast<long long>(std::min(field.size(), field.width())));
  s.set_cursor_visible(was_visible);
  detail::show();
  out = field.text(length);
  return ev == FieldEvent::kEnter;
}

}  // namespace

int read_key() {
  auto& k = kit();
  static int pending_scan = 0;
  if (pending_scan) return std::exchange(pending_scan, 0);
  if (!k.input_tty) {
    int b = next_input_byte();
    // A key answered by a line: CR LF is one Enter, as LF is.
    if (b == '\r' && (pushed_byte = term::read_input_byte()) == '\n') pushed_byte = -1;
    return b < 0 ? 13 : b;  // end of input counts as Enter
  }
  detail::show();
  detail::plain::before_key();
  TerminalBytes& in = terminal_bytes();
  int b = in.next(-1);
  detail::plain::after_key();
  if (b < 0) return 13;
  Key key = decode_key(b, in, k.utf8);
  if (key.code == 0) pending_scan = key.scan;
  return key.code;
}

bool read_line(char* buf, std::size_t cap) {
  auto& k = kit();
  std::string line;
  bool ended = false;
  if (k.input_tty) {
    detail::show();  // the cursor in place, the pen in the cell's colours
    detail::plain::before_line(k.screen.cursor_row(), k.screen.cursor_col());
    term::line_mode();
    std::string shown;
    line = without_escapes(read_terminal_line(&ended), k.utf8, &shown);
    term::key_mode();
    // The terminal echoed the line from the cursor, and Enter took the
    // cursor to the next row; the model follows.
    Screen& s = k.screen;
    int row = s.cursor_row(), col = s.cursor_col();
    for (std::size_t i = 0; i < shown.size(); ++i)
      s.put(row, col + static_cast<long long>(i), static_cast<std::uint8_t>(shown[i]), -1);
    if (k.renderer) {
      int term_rows, term_cols;
      if (row >= s.rows() || (term::size(term_rows, term_cols) && row >= term_rows))
        k.renderer->forget_all();  // the echoed line end scrolled the screen
      else
        k.renderer->forget(row, col, s.cols());
    }
    s.set_cursor(row + 1, 1);
    detail::show();
  } else {
    line = without_escapes(read_stream_line(&ended), k.utf8, nullptr);
  }
  if (cap > 0) {
    std::size_t n = std::min(line.size(), cap - 1);
    std::memcpy(buf, line.data(), n);
    buf[n] = '\0';
  }
  return !ended;
}

bool read_field(std::string& out, std::size_t length) {
  auto& k = kit();
  if (k.input_tty && k.draw && k.renderer) return edit_field(out, length);
  char line[1024];
  bool ok = read_line(line, sizeof line);
  out = first_chars(line, length, k.utf8);
  return ok;
}

void set_interrupt_note(const std::string& line) { term::set_interrupt_note(line.c_str()); }

void clear_console() {
  auto& k = kit();
  Screen& s = k.screen;
  s.fill(1, 1, s.rows(), s.cols(), ' ', 0x07);
  s.set_cursor(1, 1);
  if (!k.draw || !k.renderer) return;
  term::clear_screen();
  k.renderer->cleared(s);
  term::set_drawn(false);
}

}  // namespace winkit
