// The Windows console's modes for the kit, apart from the system calls so
// that the rules run (and are tested) anywhere: what is saved at start-up,
// the UTF-8 code page for the text printed, the key and line input modes,
// and putting back what was found.  Drawing needs no output mode: the cell
// calls (winkit/console_cells.h) work on every console, with or without
// virtual-terminal processing, so that is never asked for; nor is
// virtual-terminal input, so that every key arrives whole in one event.
#ifndef WINKIT_CONSOLE_MODES_H
#define WINKIT_CONSOLE_MODES_H

#include <cstdint>

namespace winkit::console {

// The console's own mode bits (terminal_win.cc checks them against the
// system headers).
inline constexpr std::uint32_t kProcessedInput = 0x0001;
inline constexpr std::uint32_t kLineInput = 0x0002;
inline constexpr std::uint32_t kEchoInput = 0x0004;
inline constexpr std::uint32_t kWindowInput = 0x0008;
inline constexpr std::uint32_t kMouseInput = 0x0010;
inline constexpr std::uint32_t kVirtualTerminalInput = 0x0200;
inline constexpr unsigned kUtf8CodePage = 65001;

// The calls on the console's input and output handles; false when the
// handle is no console or the console refuses.
class ConsoleApi {
 public:
  virtual ~ConsoleApi() = default;
  virtual bool input_mode(std::uint32_t& mode) = 0;
  virtual bool set_input_mode(std::uint32_t mode) = 0;
  virtual bool output_mode(std::uint32_t& mode) = 0;
  virtual unsigned output_code_page() = 0;
  virtual bool set_output_code_page(unsigned page) = 0;
};

// Invariant: after start(), the console is in the saved modes or in modes
// this class set, and restore() puts the saved ones back (any number of
// times, from any thread: it only repeats the same calls).
class Session {
 public:
  explicit Session(ConsoleApi& api) : api_(api) {}

  // Saves the modes and code page; on a console output, turns on the
  // UTF-8 code page.
  void start();

  bool input() const { return input_; }    // standard input is a console
  bool output() const { return output_; }  // standard output is a console
  // The screens can be drawn with the cell calls.
  bool drawable() const { return output_; }
  // Key events carry the sequences of extended keys themselves: the
  // console kept virtual-terminal input on against key_mode's wish.
  bool vt_input() const { return vt_input_; }

  // Keys one at a time as key events, resizes reported, Ctrl-C still the
  // system's.
  void key_mode();
  // The saved input mode with the console's line editing and echo.
  void line_mode();
  void restore();

 private:
  ConsoleApi& api_;
  bool input_ = false, output_ = false, vt_input_ = false;
  bool page_set_ = false;
  std::uint32_t saved_in_ = 0, saved_out_ = 0;
  unsigned saved_page_ = 0;
};

}  // namespace winkit::console

#endif
