// The user's terminal, behind one interface with a version per system
// (terminal_posix.cc, terminal_win.cc): the settings found at start-up,
// the key and line modes derived from them, the bytes of keys and typed
// lines, the drawing output, and putting everything back as it was found
// at exit, on fatal signals, on Ctrl-C and when the window closes.  What
// runs in a signal or control handler is fixed in advance.
#ifndef WINKIT_TERMINAL_H
#define WINKIT_TERMINAL_H

#include <cstddef>
#include <string>

namespace winkit {
class Renderer;
class Screen;
}  // namespace winkit

namespace winkit::term {

// What start() found.
struct Setup {
  bool input_tty = false;  // keys come from a terminal the user types at
  bool draw = false;       // the screens are drawn on standard output's terminal
  bool utf8 = false;       // typed text and shown text are UTF-8
};

// Takes the snapshot of the terminal's settings, readies the output for
// drawing where it can, and installs the exit, signal and control
// handlers.  Later calls only return the first call's answer.
Setup start();

// Byte-at-a-time input without echo or line editing; signal keys (Ctrl-C,
// Ctrl-Z) keep working.
void key_mode();
// The snapshot's settings, with line editing and echo switched on.
void line_mode();

// Whether the screen shows our drawing; then the restore puts the cursor
// on a fresh line below it.
void set_drawn(bool drawn);

// True once after each resize, and after each return from a job-control
// stop (the screen must be repainted whole).
bool take_repaint();

// The terminal's size, or false when standard output has none.
bool size(int& rows, int& cols);

// Brings the screen to show model, renderer knowing what it shows, in the
// system's way of drawing: ECMA-48 sequences on POSIX terminals, the
// console's cell calls on a screen of the kit's own on Windows.  Returns
// whether any cell was drawn.
bool paint(Renderer& renderer, const Screen& model);

// The screen blank in the default colours, the cursor at its top-left
// corner; on Windows the console's own screen, as it was before the
// drawing, is shown again instead (the next cell drawn brings the kit's
// back, blank).
void clear_screen();

// Flushes stdout's buffer, then writes n bytes to standard output; on
// Windows to the screen shown, as text (a sequence would show as it is).
void write_out(const char* data, std::size_t n);

// One byte of standard input read as bytes (a pipe or a file, not a
// terminal in key mode); -1 at its end or on an error.
int read_input_byte();

// read_key_byte's answers besides a byte (0-255).
inline constexpr int kNoByte = -1;       // none within the time, or the input ended
inline constexpr int kInterrupted = -2;  // a resize or signal came first: repaint, then wait again
// In key mode, the next byte of the keys typed, waiting at most timeout_ms
// (forever when negative).  Extended keys arrive as the byte sequences a
// terminal sends for them.
int read_key_byte(int timeout_ms);

// In line mode, one line as the terminal's own editing hands it over, the
// line end possibly still on it.  False when the input ended before any
// byte (Ctrl-D, or Ctrl-Z and Enter, on an empty line).
bool read_typed_line(std::string& line);

// Plain mode's output: the terminal the user types at, or standard error
// when it cannot be opened.  Opened once; write_plain flushes stdout first.
void open_plain_output();
void write_plain(const char* data, std::size_t n);

// Does what Ctrl-C does (ends the program, unless the user's shell had us
// ignore it), for a Ctrl-C read as a character.
void interrupt();

// What Ctrl-C, a hang-up or a termination says on standard error once the
// screens are cleared and the terminal put back ("" for nothing).  Kept in
// a fixed buffer (cut at 511 bytes), so the signal handler may write it.
void set_interrupt_note(const char* text);

// Whether a terminal of this TERM name understands the ECMA-48 sequences
// the renderer sends: a family known to, or an entry in the terminfo
// database.  Unset, empty and "dumb" never do.  (Systems whose terminals
// are named by TERM.)
bool drawable(const char* term_name);

}  // namespace winkit::term

#endif
