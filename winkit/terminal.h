// The user's terminal: one snapshot of standard input's settings taken at
// start-up, the key and line modes derived from it, and putting everything
// back as it was found at exit, on fatal signals and across job-control
// stops.  Only async-signal-safe calls run in the signal handlers; the
// strings they write are fixed in advance.
#ifndef WINKIT_TERMINAL_H
#define WINKIT_TERMINAL_H

#include <cstddef>

namespace winkit::term {

// Takes the snapshot (when input_tty) and installs the exit and signal
// handlers.  output_tty says that standard output shows our drawing and
// gets the restore sequences.  Later calls do nothing.
void start(bool input_tty, bool output_tty);

// Byte-at-a-time input without echo or line editing; signal keys (Ctrl-C,
// Ctrl-Z) keep working.
void key_mode();
// The snapshot's settings, with line editing and echo switched on.
void line_mode();

// Whether the screen shows our drawing; then the restore puts the cursor
// on a fresh line below it.
void set_drawn(bool drawn);

// True once after each SIGWINCH, and after each SIGCONT (the screen must be
// repainted whole).
bool take_repaint();

// The terminal's size, or false when standard output has none.
bool size(int& rows, int& cols);

// Whether a terminal of this TERM name understands the ECMA-48 sequences
// the renderer sends: a family known to, or an entry in the terminfo
// database.  Unset, empty and "dumb" never do.
bool drawable(const char* term_name);

// Flushes stdout's buffer, then writes n bytes to standard output.
void write_out(const char* data, std::size_t n);

}  // namespace winkit::term

#endif
