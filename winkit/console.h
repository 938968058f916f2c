// Console services beside the window kit: reading keys and lines, and
// clearing the console.  They work with a terminal and, for scripts,
// without one (standard input and output as plain streams).
#ifndef WINKIT_CONSOLE_H
#define WINKIT_CONSOLE_H

#include <cstddef>
#include <string>

namespace winkit {

// One key code, read without echo.  An extended key (function, cursor or
// Alt key) gives 0 first and its second code on the next call, so a caller
// that reads again after a 0 has consumed the whole key press.  End of
// input counts as a key press.
int read_key();

// One line from standard input with the terminal's own echo and editing,
// echoed from the cursor in the attributes of the cells there.  The line
// end is not kept; at most cap - 1 bytes are stored, then a NUL, and the
// rest of a longer line is read and dropped (on a pipe, at most 64 KiB of
// it).  False when the input ended before the line began.
bool read_line(char* buf, std::size_t cap);

// One line typed at the cursor; the bytes of its first length characters
// go to out (a character is a UTF-8 sequence in a UTF-8 locale, otherwise
// a byte).  On a terminal the screens are drawn on, the line is edited in
// place (winkit/field.h) in the cells from the cursor to the right edge of
// the top window's interior, shown in the attributes already there, the
// cursor visible meanwhile.  Elsewhere it is read as read_line reads.
// False when the user gave up: Esc, Ctrl-D on an empty field, or the end of
// input before the line began.  Ctrl-C ends the program by its signal.
bool read_field(std::string& out, std::size_t length);

// Clears the console and puts the cursor at its top-left corner.
void clear_console();

// The line an interrupt (Ctrl-C, a hang-up, a termination) leaves on
// standard error once the screens are cleared; "" for none.
void set_interrupt_note(const std::string& line);

}  // namespace winkit

#endif
