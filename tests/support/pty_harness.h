// Runs a program under a pseudo-terminal whose output feeds a terminal
// emulator (libvterm), so tests can type keys and look at the screen as a
// user would; and runs a program on plain pipes.
#ifndef TESTS_SUPPORT_PTY_HARNESS_H
#define TESTS_SUPPORT_PTY_HARNESS_H

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pty_harness {

// Generous, for slow machines and sanitizers; waits end as soon as their
// condition holds.
inline constexpr int kDefaultTimeoutMs = 15000;

struct Options {
  int rows = 25;
  int cols = 80;
  // Set in the child's environment after TERM=xterm and LC_ALL=C.UTF-8.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working directory; empty: the caller's.
  std::string cwd;
  // When set, the child's standard output goes to this file (made anew)
  // instead of the terminal.
  std::string stdout_path;
};

// One emulated cell.  Colours are palette indexes 0-15 in SGR order (1 red,
// 4 blue, 8 and up bright), or -1 for the terminal's default colour.
struct Cell {
  char32_t ch = 0;  // 0: nothing was ever written there
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

struct ExitStatus {
  bool exited = false;  // ended by exit() with code
  int code = -1;
  int signal = 0;       // or ended by this signal
};

class Session {
 public:
  // Starts argv[0] (a path) with its arguments on a new terminal.
  explicit Session(const std::vector<std::string>& argv, const Options& options = {});
  ~Session();  // kills the child when it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Types bytes at the terminal.
  void send(std::string_view bytes);
  // Gives the terminal a new size, as a user resizing the window does.
  void resize(int rows, int cols);
  // Shows bytes on the terminal as another program would (a shell while
  // the program is stopped); the program sees nothing of it.
  void draw_over(std::string_view bytes);
  pid_t pid() const { return pid_; }

  // Feeds the program's output to the emulator until pred() holds, the
  // program's side of the terminal closes, or the time is up.
  bool wait_until(const std::function<bool()>& pred, int timeout_ms = kDefaultTimeoutMs);
  bool wait_for_text(std::string_view utf8, int timeout_ms = kDefaultTimeoutMs);
  // Until the program has ended and all its output is in.
  bool wait_exit(int timeout_ms = kDefaultTimeoutMs);
  ExitStatus exit_status() const { return status_; }

  // Rows and columns count from 1.
  Cell cell(int row, int col) const;
  // The characters of len cells from (row, col) in UTF-8, unwritten cells
  // as blanks; row_text is the whole row.
  std::string text(int row, int col, int len) const;
  std::string row_text(int row) const;
  bool screen_contains(std::string_view utf8) const;
  int cursor_row() const;
  int cursor_col() const;
  bool cursor_visible() const { return cursor_visible_; }
  // No colour, bold or reverse in the pen: what is printed next is plain.
  bool pen_is_default() const;
  // Every byte the program wrote.
  const std::string& output() const { return output_; }
  // The terminal's settings as the program left them.
  termios modes() const;

 private:
  struct Emulator;
  bool pump(int timeout_ms);
  bool reap();

  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;
  ExitStatus status_;
  bool cursor_visible_ = true;
  std::string output_;
  std::unique_ptr<Emulator> emu_;
};

struct PipedRun {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  ExitStatus status;
};

// Runs argv[0] with input on its standard input and its standard output
// and error collected, with no terminal anywhere (TERM=xterm all the same).
PipedRun run_piped(const std::vector<std::string>& argv, std::string_view input,
                   const std::string& cwd = "");

}  // namespace pty_harness

#endif
