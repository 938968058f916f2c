// Plain mode: when the screens cannot be drawn but a user types at a
// terminal, the texts the kit writes are shown there as plain lines, each
// screen's when it waits for input, the prompt last with the cursor after
// it.  No escape sequence is ever written.
#ifndef WINKIT_PLAIN_H
#define WINKIT_PLAIN_H

#include <cstddef>

namespace winkit::detail::plain {

// Starts plain mode (on) on the terminal's plain output, or ends it.
void start(bool on);
bool active();

// A text written at (row, col) of the screen; all-blank texts (erasures)
// are not shown.
void note(long long row, long long col, const char* text, std::size_t n);
// Before a key is read: the texts noted since the last read, the last one
// as the prompt.
void before_key();
// After the key: the next text starts on a fresh line.
void after_key();
// Before a line is read with the cursor at (row, col): the texts noted
// since the last read, the one ending at the cursor as the prompt.
void before_line(int row, int col);

}  // namespace winkit::detail::plain

#endif
