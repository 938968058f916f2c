// Keys, lines and clearing, on a terminal or on plain streams.
#include "winkit/console.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "winkit/keys.h"
#include "winkit/kit.h"
#include "winkit/terminal.h"

namespace winkit {
namespace {

using detail::kit;

// One byte of standard input; -1 at its end or on an error.
int read_byte() {
  unsigned char b;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Standard input of a terminal in key mode.  A repaint asked for by a
// signal is done while waiting.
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
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) {
        detail::show();
        continue;
      }
      if (r == 0) return -1;
      return read_byte();  // also at hang-up or error, which give -1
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

// One line from a terminal in line mode: the kernel hands over a whole line
// per read, or what was typed before the switch from key mode.
// The terminal's line discipline bounds a line; one read takes it whole.
// *ended: the input ended before any byte (Ctrl-D on an empty line).
std::string read_terminal_line(bool* ended) {
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  *ended = n <= 0;
  std::string line(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// Byte by byte, so that what follows the line is left for the next read.
// At most kKeep bytes are kept and kScan read: input without line ends
// (a device of zeros) cannot hold the program or fill its memory.
std::string read_stream_line(bool* ended) {
  constexpr std::size_t kKeep = 1024, kScan = 1 << 16;
  std::string line;
  int b = read_byte();
  *ended = b < 0;
  for (std::size_t n = 0; b >= 0 && b != '\n' && n < kScan; ++n, b = read_byte())
    if (line.size() < kKeep) line += static_cast<char>(b);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int read_key() {
  auto& k = kit();
  static int pending_scan = 0;
  if (pending_scan) return std::exchange(pending_scan, 0);
  if (!k.input_tty) {
    int b = read_byte();
    return b < 0 ? 13 : b;  // end of input counts as Enter
  }
  detail::show();
  TerminalBytes& in = terminal_bytes();
  int b = in.next(-1);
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

void clear_console() {
  auto& k = kit();
  Screen& s = k.screen;
  s.fill(1, 1, s.rows(), s.cols(), ' ', 0x07);
  s.set_cursor(1, 1);
  if (!k.draw || !k.renderer) return;
  static constexpr char kClear[] = "\x1b[0m\x1b[H\x1b[2J";
  term::write_out(kClear, sizeof kClear - 1);
  k.renderer->cleared(s);
  term::set_drawn(false);
}

}  // namespace winkit
