/*
 * Queues the texts written to the screen and prints them as plain lines once input is about to be
 * read. note() fills the queue; before_key() and before_line() choose the prompt, and flush()
 * prints the rest first and the prompt last. g_line_start links the calls: while it is false a
 * prompt's line is still open, and the next output must end it first.
 */
#include "winkit/plain.h"

#include <string>
#include <vector>

#include "winkit/cp437.h"
#include "winkit/kit.h"
#include "winkit/terminal.h"

namespace winkit::detail::plain {
namespace {

struct Text {
  long long row, col;
  std::string text;  // code-page-437 codes
};

bool g_active = false;
bool g_line_start = true;
std::vector<Text> g_pending;

void write_all(const std::string& s) { term::write_plain(s.data(), s.size()); }

std::string readable(const std::string& codes) {
  std::string out;
  for (char c : codes) {
    auto code = static_cast<std::uint8_t>(c);
    if (kit().utf8)
      append_utf8(out, cp437_to_unicode(code));
    else
      out += cp437_to_ascii(code);
  }
  return out;
}

// The pending texts, each on a line of its own, then the prompt (index
// `prompt`, or none) with no line end.
void flush(std::size_t prompt) {
  std::string out = g_line_start ? "" : "\n";
  // An index equal to the queue's size matches no text, so each one gets its own line and no
  // prompt follows.
  for (std::size_t i = 0; i < g_pending.size(); ++i)
    if (i != prompt) out += readable(g_pending[i].text) + "\n";
  g_line_start = true;
  if (prompt < g_pending.size()) {
    out += readable(g_pending[prompt].text);
    g_line_start = false;
  }
  g_pending.clear();
  write_all(out);
}

}  // namespace

void start(bool on) {
  g_active = on;
  if (on) term::open_plain_output();
  g_line_start = true;
  g_pending.clear();
}

bool active() { return g_active; }

void note(long long row, long long col, const char* text, std::size_t n) {
  if (!active() || std::string(text, n).find_first_not_of(' ') == std::string::npos) return;
  g_pending.push_back(Text{row, col, std::string(text, n)});
}

void before_key() {
  // With nothing queued, flush() is not called, as it would still end an open prompt line.
  if (active() && !g_pending.empty()) flush(g_pending.size() - 1);
}

void after_key() {
  if (active() && !g_line_start) {
    write_all("\n");
    g_line_start = true;
  }
}

void before_line(int row, int col) {
  if (!active()) return;
  std::size_t prompt = g_pending.size();
  for (std::size_t i = 0; i < g_pending.size(); ++i) {
    const Text& t = g_pending[i];
    // A text of 3 characters at column 5 covers 5 to 7, so it is the prompt for a cursor at 8. If
    // several match, the latest wins.
    if (t.row == row && t.col + static_cast<long long>(t.text.size()) == col) prompt = i;
  }
  flush(prompt);
  g_line_start = true;  // the terminal echoes the line end
}

}  // namespace winkit::detail::plain
