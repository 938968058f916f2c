/*
 * A Session runs a program on a new pseudo-terminal and keeps libvterm's picture of what it
 * prints. Output moves only when pump reads the master, which puts the same bytes into output_ and
 * the emulator; wait_until and wait_exit are what call it. The screen, cursor and pen queries read
 * the emulator alone, so they miss what the program printed since the last wait. closed_ and
 * status_ record two separate events, the terminal closing and the program ending. run_piped uses
 * plain pipes instead and shares the child set-up, writing and status decoding.
 */
#include "tests/support/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace pty_harness {
namespace {

using Clock = std::chrono::steady_clock;

// Cut off at 0 because poll takes a negative timeout as a wait without end. With 0.6 ms left the
// result is already 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// Runs in the forked child and must not return into the caller's code. It leaves by _exit, so the
// parent's exit handlers and stdio buffers are not run twice; 126 means the set-up failed, 127
// that execv did.
[[noreturn]] void exec_child(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const std::string& cwd, const std::string& stdout_path = "") {
  if (!stdout_path.empty()) {
    // Opened before the chdir below, so a relative path counts from the caller's directory, while
    // a relative argv[0] counts from cwd.
    int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
  }
  setenv("TERM", "xterm", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Loops because write may take only part. A Session's master is non-blocking, so a full buffer
// gives EAGAIN and poll waits for room; other errors drop the rest without a report.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int to_index(const VTermColor& c, bool is_fg) {
  // Asked first because libvterm marks a default colour with a flag on top of an indexed or RGB
  // value.
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;  // a colour given as RGB: never what the kit sends
}

}  // namespace

// libvterm keeps the address of callbacks, so they must live as long as vt; screen and state
// belong to vt and go with vterm_free.
struct Session::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  VTermScreenCallbacks callbacks{};
};

Session::Session(const std::vector<std::string>& argv, const Options& options)
    : emu_(std::make_unique<Emulator>()) {
  if (argv.empty()) throw std::invalid_argument("no program");
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) exec_child(argv, options.env, options.cwd, options.stdout_path);
  // Lets pump read until EAGAIN; a blocking read would hang once the buffer is empty.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  emu_->vt = vterm_new(options.rows, options.cols);
  vterm_set_utf8(emu_->vt, 1);
  emu_->screen = vterm_obtain_screen(emu_->vt);
  emu_->state = vterm_obtain_state(emu_->vt);
  emu_->callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<Session*>(user)->cursor_visible_ = val->boolean;
    return 1;
  };
  // Registered before the reset, so property changes the reset makes reach cursor_visible_.
  // libvterm now holds this pointer, so the Session must stay at one address.
  vterm_screen_set_callbacks(emu_->screen, &emu_->callbacks, this);
  vterm_screen_reset(emu_->screen, 1);
}

Session::~Session() {
  // reap comes first: a child already waited for has given up its pid, and kill could hit another
  // process.
  if (pid_ > 0 && !reap()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (emu_->vt) vterm_free(emu_->vt);
}

void Session::send(std::string_view bytes) { write_all(master_, bytes); }

void Session::resize(int rows, int cols) {
  vterm_set_size(emu_->vt, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
}

void Session::draw_over(std::string_view bytes) {
  vterm_input_write(emu_->vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(emu_->screen);
}

// The status is kept because waitpid gives it only once; a second call would fail and look like a
// child still running.
bool Session::reap() {
  if (status_.exited || status_.signal) return true;
  int status;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = decode(status);
  return true;
}

// Reads what is there, waiting up to timeout_ms for the first bytes.
// False when nothing came.
bool Session::pump(int timeout_ms) {
  if (closed_) return false;
  pollfd p{master_, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  bool got = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      vterm_input_write(emu_->vt, buf, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    closed_ = true;  // EIO: every copy of the program's side is closed
    break;
  }
  if (got) vterm_screen_flush_damage(emu_->screen);
  return got;
}

// pred is tested before the first read, and a timeout of 0 reads nothing. The 50 ms cap has pred
// tested again even when no output comes, for conditions outside the screen.
bool Session::wait_until(const std::function<bool()>& pred, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (closed_ || remaining_ms(deadline) == 0) return pred();
    pump(std::min(remaining_ms(deadline), 50));
  }
  return true;
}

bool Session::wait_for_text(std::string_view utf8, int timeout_ms) {
  return wait_until([&] { return screen_contains(utf8); }, timeout_ms);
}

// Keeps reading while it waits, since a program blocked on a full terminal buffer could not end.
bool Session::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reap()) {
    if (remaining_ms(deadline) == 0) return false;
    // Once closed_ is set pump returns at once, so the short sleep keeps this loop from spinning.
    if (!pump(std::min(remaining_ms(deadline), 20)) && closed_) {
      // Output is all in; the exit status follows at once.
      usleep(1000);
    }
  }
  while (pump(0)) {
  }
  return true;
}

Cell Session::cell(int row, int col) const {
  VTermScreenCell c{};
  Cell out;
  if (!vterm_screen_get_cell(emu_->screen, VTermPos{row - 1, col - 1}, &c)) return out;
  out.ch = c.chars[0];
  out.fg = to_index(c.fg, true);
  out.bg = to_index(c.bg, false);
  out.bold = c.attrs.bold;
  out.reverse = c.attrs.reverse;
  return out;
}

std::string Session::text(int row, int col, int len) const {
  std::string out;
  for (int c = col; c < col + len; ++c) {
    char32_t ch = cell(row, c).ch;
    if (ch == 0) ch = ' ';
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else if (ch < 0x800) {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
      // The three-byte form holds characters up to U+FFFF: 0x2500 gives 0xE0|2, 0x80|0x14 and
      // 0x80|0, the bytes E2 94 80.
      out += static_cast<char>(0xE0 | (ch >> 12));
      out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::string Session::row_text(int row) const {
  int rows, cols;
  vterm_get_size(emu_->vt, &rows, &cols);
  return text(row, 1, cols);
}

bool Session::screen_contains(std::string_view utf8) const {
  int rows, cols;
  vterm_get_size(emu_->vt, &rows, &cols);
  // Rows are searched one at a time, so text that wraps onto the next row is not found.
  for (int r = 1; r <= rows; ++r)
    if (row_text(r).find(utf8) != std::string::npos) return true;
  return false;
}

int Session::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(emu_->state, &pos);
  return pos.row + 1;
}

int Session::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(emu_->state, &pos);
  return pos.col + 1;
}

bool Session::pen_is_default() const {
  VTermValue fg, bg, bold, reverse;
  vterm_state_get_penattr(emu_->state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(emu_->state, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(emu_->state, VTERM_ATTR_BOLD, &bold);
  vterm_state_get_penattr(emu_->state, VTERM_ATTR_REVERSE, &reverse);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !bold.boolean && !reverse.boolean;
}

termios Session::modes() const {
  termios t{};
  tcgetattr(master_, &t);  // the master reports the pair's settings
  return t;
}

PipedRun run_piped(const std::vector<std::string>& argv, std::string_view input,
                   const std::string& cwd) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Above 2 first: a caller without standard input got fd 0 from pipe().
    int child_in = fcntl(in[0], F_DUPFD, 3), child_out = fcntl(out[1], F_DUPFD, 3),
        child_err = fcntl(err[1], F_DUPFD, 3);
    // The child must not keep in[1]: while it held a write end of its own input, it would never
    // see the end of it.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    dup2(child_in, STDIN_FILENO);
    dup2(child_out, STDOUT_FILENO);
    dup2(child_err, STDERR_FILENO);
    close(child_in);
    close(child_out);
    close(child_err);
    exec_child(argv, {}, cwd);
  }
  // Dropped for the same reason: with out[1] or err[1] open here, the reads below would never
  // reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs only: written whole before the output is read.
  signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a child that ends without reading makes the write fail instead of
  // killing the caller. The setting stays in force after the return.
  write_all(in[1], input);
  close(in[1]);
  PipedRun run;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* dest[2] = {&run.out, &run.err};
  char buf[4096];
  // Both pipes are served together, since a child blocked on a full one would never close the
  // other. A finished pipe gets fd -1, which poll skips.
  for (int open_ends = 2; open_ends > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come without POLLIN when the writer has gone; the read then returns 0 and the
      // end is closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_ends;
        continue;
      }
      dest[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = decode(status);
  return run;
}

}  // namespace pty_harness
