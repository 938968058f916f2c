#include "winkit/terminal.h"

// The POSIX terminal: termios modes, job-control and fatal signals, the
// window-size ioctl, the locale's character set.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winkit/renderer.h"

namespace winkit::term {
namespace {

// Attributes reset, autowrap on, cursor visible.
constexpr char kRestore[] = "\x1b[0m\x1b[?7h\x1b[?25h";
// To the bottom row (terminals clamp the row), then a fresh line.
constexpr char kBelow[] = "\x1b[999;1H\r\n";

constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGBUS,  SIGFPE,  SIGILL, SIGABRT};

bool g_started = false;
bool g_input_tty = false;
bool g_output_tty = false;
termios g_snapshot{};
termios g_key{};
termios g_line{};
// The mode to put back after a stop; null before any mode was set.
const termios* volatile g_current = nullptr;
volatile sig_atomic_t g_drawn = 0;
volatile sig_atomic_t g_repaint = 0;
struct sigaction g_old[NSIG];

int g_plain_fd = -1;

void write_fd(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void write_raw(const char* p, std::size_t n) { write_fd(STDOUT_FILENO, p, n); }

// Async-signal-safe.
void restore_terminal() {
  if (g_output_tty) {
    write_raw(kRestore, sizeof kRestore - 1);
    if (g_drawn) write_raw(kBelow, sizeof kBelow - 1);
  }
  if (g_input_tty) tcsetattr(STDIN_FILENO, TCSANOW, &g_snapshot);
}

void at_exit() {
  // The last line printed before exit() is still in stdout's buffer.
  std::fflush(stdout);
  restore_terminal();
  g_drawn = 0;
}

// The interrupt note; changed only with the interrupting signals held.
char g_note[512];
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void on_fatal(int sig) {
  const bool interrupted = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
  if (interrupted && g_output_tty && g_drawn) {
    // The screens go: what the user reads next is why the program ended.
    static constexpr char kClear[] = "\x1b[0m\x1b[H\x1b[2J";
    write_raw(kClear, sizeof kClear - 1);
    g_drawn = 0;
  }
  restore_terminal();
  if (interrupted && g_note[0]) write_fd(STDERR_FILENO, g_note, std::strlen(g_note));
  sigaction(sig, &g_old[sig], nullptr);
  raise(sig);  // delivered with the old action once this handler returns
}

void reenter() {
  if (g_input_tty && g_current) tcsetattr(STDIN_FILENO, TCSANOW, g_current);
  g_repaint = 1;
}

void on_stop(int sig) {
  int saved = errno;
  restore_terminal();
  struct sigaction ours;
  sigaction(sig, &g_old[sig], &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stops here until SIGCONT; an orphaned process never stops
  sigaction(sig, &ours, nullptr);
  reenter();
  errno = saved;
}

void on_continue(int) {
  int saved = errno;
  reenter();
  errno = saved;
}

void on_resize(int) { g_repaint = 1; }

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, nullptr, &g_old[sig]);
  // A signal the user's shell told us to ignore (nohup) stays ignored.
  if (g_old[sig].sa_handler == SIG_IGN) return;
  sigaction(sig, &sa, nullptr);
}

void apply(const termios& t) {
  if (!g_input_tty) return;
  g_current = &t;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &t) < 0 && errno == EINTR) {
  }
}

bool locale_is_utf8() {
  // Only asks; the program's own locale stays as it was.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "")) {
    const char* set = nl_langinfo(CODESET);
    utf8 = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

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

void start_handlers(bool input_tty, bool output_tty) {
  g_input_tty = input_tty && tcgetattr(STDIN_FILENO, &g_snapshot) == 0;
  g_output_tty = output_tty;
  if (!g_input_tty && !g_output_tty) return;
  g_key = g_snapshot;
  g_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  g_key.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  g_key.c_cc[VMIN] = 1;
  g_key.c_cc[VTIME] = 0;
  g_line = g_snapshot;
  g_line.c_lflag |= ICANON | ECHO;
  g_line.c_iflag |= ICRNL;
  g_line.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  std::atexit(at_exit);
  for (int sig : kFatalSignals) install(sig, on_fatal);
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  install(SIGWINCH, on_resize);
}

}  // namespace

Setup start() {
  static Setup setup;
  if (g_started) return setup;
  g_started = true;
  setup.draw = isatty(STDOUT_FILENO) && drawable(std::getenv("TERM"));
  setup.input_tty = isatty(STDIN_FILENO);
  setup.utf8 = locale_is_utf8();
  start_handlers(setup.input_tty, setup.draw);
  return setup;
}

void key_mode() { apply(g_key); }
void line_mode() { apply(g_line); }

void set_drawn(bool drawn) { g_drawn = drawn ? 1 : 0; }

bool take_repaint() {
  if (!g_repaint) return false;
  g_repaint = 0;
  return true;
}

bool size(int& rows, int& cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) < 0 || ws.ws_row == 0 ||
      ws.ws_col == 0)
    return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

namespace {

// Families whose every member takes the renderer's sequences, for systems
// without a terminfo database.
constexpr const char* kFamilies[] = {"xterm", "screen", "tmux", "linux", "vt100", "vt102",
                                     "vt220", "rxvt", "ansi", "konsole", "gnome", "vte",
                                     "alacritty", "kitty", "foot", "putty", "st-", "wezterm"};

bool has_entry(const std::string& dir, const std::string& name) {
  if (dir.empty()) return false;
  struct stat st;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  return ::stat((dir + "/" + name[0] + "/" + name).c_str(), &st) == 0 ||
         ::stat((dir + "/" + hex + "/" + name).c_str(), &st) == 0;
}

}  // namespace

bool drawable(const char* term_name) {
  if (!term_name || !*term_name || std::strcmp(term_name, "dumb") == 0) return false;
  const std::string name = term_name;
  if (name.find('/') != std::string::npos || name[0] == '.') return false;
  for (const char* f : kFamilies)
    if (name.compare(0, std::strlen(f), f) == 0) return true;
  std::vector<std::string> dirs;
  if (const char* d = std::getenv("TERMINFO")) dirs.push_back(d);
  if (const char* h = std::getenv("HOME")) dirs.push_back(std::string(h) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::string l = list;
    for (std::size_t at = 0; at <= l.size();) {
      std::size_t end = std::min(l.find(':', at), l.size());
      dirs.push_back(l.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
    dirs.push_back(d);
  for (const std::string& d : dirs)
    if (has_entry(d, name)) return true;
  return false;
}

bool paint(Renderer& renderer, const Screen& model) {
  std::string out;
  const bool drew = renderer.render(model, out);
  write_out(out.data(), out.size());
  return drew;
}

void clear_screen() {
  static constexpr char kClear[] = "\x1b[0m\x1b[H\x1b[2J";
  write_out(kClear, sizeof kClear - 1);
}

void write_out(const char* data, std::size_t n) {
  std::fflush(stdout);
  write_raw(data, n);
}

int read_input_byte() { return read_byte(); }

int read_key_byte(int timeout_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
#if defined(__linux__)
  // A repaint asked for between the caller's last look and the wait would
  // wait for the next key: the signals that ask for one are held until the
  // wait lets them in, with the flag seen under the hold.
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGWINCH);
  sigaddset(&hold, SIGCONT);
  sigprocmask(SIG_BLOCK, &hold, &old);
  if (g_repaint) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return kInterrupted;
  }
  timespec wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  int r = ::ppoll(&p, 1, timeout_ms >= 0 ? &wait : nullptr, &old);
  const int e = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = e;
#else
  if (g_repaint) return kInterrupted;
  int r = ::poll(&p, 1, timeout_ms);
#endif
  if (r < 0 && errno == EINTR) return kInterrupted;
  if (r == 0) return kNoByte;
  return read_byte();  // also at hang-up or error, which give -1
}

// The kernel hands over a whole line per read, or what was typed before
// the switch from key mode; its line discipline bounds a line, so one read
// takes it whole.
bool read_typed_line(std::string& line) {
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  line.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return n > 0;
}

void open_plain_output() {
  if (g_plain_fd >= 0) return;
  g_plain_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (g_plain_fd < 0) g_plain_fd = STDERR_FILENO;
}

void write_plain(const char* data, std::size_t n) {
  std::fflush(stdout);  // what the program printed comes first
  if (g_plain_fd >= 0) write_fd(g_plain_fd, data, n);
}

void interrupt() { ::raise(SIGINT); }  // the fatal handler restores first

void set_interrupt_note(const char* text) {
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : kInterrupts) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  std::snprintf(g_note, sizeof g_note, "%s", text);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace winkit::term
