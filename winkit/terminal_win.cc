// The Windows console: its modes (winkit/console_modes.h) and input events
// (winkit/console_input.h) through the system calls, the drawing written
// as UTF-16 so no code page can garble it, and everything put back at
// exit, on fatal signals and from the console control handler (Ctrl-C,
// Ctrl-Break, the window closing, logoff, shutdown).
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winkit/console_input.h"
#include "winkit/cp437.h"
#include "winkit/console_modes.h"
#include "winkit/terminal.h"

namespace winkit::term {
namespace {

static_assert(console::kProcessedInput == ENABLE_PROCESSED_INPUT);
static_assert(console::kLineInput == ENABLE_LINE_INPUT);
static_assert(console::kEchoInput == ENABLE_ECHO_INPUT);
static_assert(console::kWindowInput == ENABLE_WINDOW_INPUT);
static_assert(console::kMouseInput == ENABLE_MOUSE_INPUT);
static_assert(console::kVirtualTerminalInput == ENABLE_VIRTUAL_TERMINAL_INPUT);
static_assert(console::kProcessedOutput == ENABLE_PROCESSED_OUTPUT);
static_assert(console::kVirtualTerminalProcessing == ENABLE_VIRTUAL_TERMINAL_PROCESSING);
static_assert(console::kUtf8CodePage == CP_UTF8);
static_assert(console::kRightAlt == RIGHT_ALT_PRESSED && console::kLeftAlt == LEFT_ALT_PRESSED &&
              console::kRightCtrl == RIGHT_CTRL_PRESSED && console::kLeftCtrl == LEFT_CTRL_PRESSED &&
              console::kShiftPressed == SHIFT_PRESSED);
static_assert(console::kVkTab == VK_TAB && console::kVkAlt == VK_MENU &&
              console::kVkPrior == VK_PRIOR && console::kVkNext == VK_NEXT &&
              console::kVkEnd == VK_END && console::kVkHome == VK_HOME &&
              console::kVkLeft == VK_LEFT && console::kVkUp == VK_UP &&
              console::kVkRight == VK_RIGHT && console::kVkDown == VK_DOWN &&
              console::kVkInsert == VK_INSERT && console::kVkDelete == VK_DELETE &&
              console::kVkF1 == VK_F1 && console::kVkF12 == VK_F12);

// Attributes reset, autowrap on, cursor visible.
constexpr char kRestore[] = "\x1b[0m\x1b[?7h\x1b[?25h";
// To the bottom row (the console clamps the row), then a fresh line.
constexpr char kBelow[] = "\x1b[999;1H\r\n";
// STATUS_CONTROL_C_EXIT: the status of a program Ctrl-C ended.
constexpr UINT kCtrlCExit = 0xC000013A;

class Win32Console : public console::ConsoleApi {
 public:
  Win32Console(HANDLE in, HANDLE out) : in_(in), out_(out) {}
  bool input_mode(std::uint32_t& mode) override { return get(in_, mode); }
  bool set_input_mode(std::uint32_t mode) override { return SetConsoleMode(in_, mode) != 0; }
  bool output_mode(std::uint32_t& mode) override { return get(out_, mode); }
  bool set_output_mode(std::uint32_t mode) override { return SetConsoleMode(out_, mode) != 0; }
  unsigned output_code_page() override { return GetConsoleOutputCP(); }
  bool set_output_code_page(unsigned page) override { return SetConsoleOutputCP(page) != 0; }

 private:
  static bool get(HANDLE h, std::uint32_t& mode) {
    DWORD m = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &m)) return false;
    mode = m;
    return true;
  }
  HANDLE in_, out_;
};

HANDLE g_in = INVALID_HANDLE_VALUE;
HANDLE g_out = INVALID_HANDLE_VALUE;
HANDLE g_plain = INVALID_HANDLE_VALUE;
Win32Console* g_api = nullptr;
console::Session* g_session = nullptr;
console::KeyTranslator* g_keys = nullptr;
std::string g_pending;  // bytes of keys read but not yet taken
std::size_t g_pending_at = 0;
bool g_started = false;
bool g_draw = false;
std::atomic<bool> g_drawn{false};
std::atomic<bool> g_repaint{false};
// Set once the console is put back for good: nothing more is drawn.
std::atomic<bool> g_ended{false};

bool is_console(HANDLE h) {
  DWORD m;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &m);
}

// UTF-8 to the console as UTF-16; anything else gets the bytes.
void write_handle(HANDLE h, const char* p, std::size_t n) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || n == 0) return;
  if (is_console(h)) {
    int units = MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(n), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(n), w.data(), units);
    for (std::size_t at = 0; at < w.size();) {
      DWORD done = 0;
      if (!WriteConsoleW(h, w.data() + at, static_cast<DWORD>(w.size() - at), &done, nullptr) ||
          done == 0)
        return;
      at += done;
    }
    return;
  }
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr) || done == 0) return;
    p += done;
    n -= done;
  }
}

void restore_console() {
  if (!g_session || g_ended.exchange(true)) return;
  if (g_draw) {
    write_handle(g_out, kRestore, sizeof kRestore - 1);
    if (g_drawn) write_handle(g_out, kBelow, sizeof kBelow - 1);
  }
  g_session->restore();
}

void at_exit() {
  std::fflush(stdout);  // the last line printed before exit()
  restore_console();
}

void on_fatal(int sig) {
  restore_console();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Runs on a thread of its own; returning FALSE hands the event on to the
// system's handler, which ends the process.
BOOL WINAPI on_control(DWORD) {
  restore_console();
  return FALSE;
}

}  // namespace

Setup start() {
  static Setup setup;
  if (g_started) return setup;
  g_started = true;
  g_in = GetStdHandle(STD_INPUT_HANDLE);
  g_out = GetStdHandle(STD_OUTPUT_HANDLE);
  g_api = new Win32Console(g_in, g_out);
  g_session = new console::Session(*g_api);
  g_session->start();
  const char* term_name = std::getenv("TERM");
  const bool dumb = term_name && std::strcmp(term_name, "dumb") == 0;
  g_draw = g_session->drawable() && !dumb;
  setup.input_tty = g_session->input();
  setup.draw = g_draw;
  // Typed text comes as UTF-16 and is handed on as UTF-8; what is shown
  // goes out as UTF-16 again.
  setup.utf8 = setup.input_tty || g_session->output() || GetACP() == CP_UTF8;
  if (!g_session->input() && !g_session->output()) return setup;
  std::atexit(at_exit);
  for (int sig : {SIGABRT, SIGSEGV, SIGFPE, SIGILL, SIGTERM}) std::signal(sig, on_fatal);
  SetConsoleCtrlHandler(on_control, TRUE);
  return setup;
}

void key_mode() {
  if (!g_session) return;
  g_session->key_mode();
  delete g_keys;
  g_keys = new console::KeyTranslator(g_session->vt_input());
}

void line_mode() {
  if (g_session) g_session->line_mode();
}

void set_drawn(bool drawn) { g_drawn = drawn; }

bool take_repaint() { return g_repaint.exchange(false); }

bool size(int& rows, int& cols) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_out, &info)) return false;
  // The visible window, not the whole scroll-back buffer.
  int r = info.srWindow.Bottom - info.srWindow.Top + 1;
  int c = info.srWindow.Right - info.srWindow.Left + 1;
  if (r <= 0 || c <= 0) return false;
  rows = r;
  cols = c;
  return true;
}

void write_out(const char* data, std::size_t n) {
  std::fflush(stdout);
  if (!g_ended) write_handle(g_out, data, n);
}

int read_input_byte() {
  unsigned char b;
  DWORD got = 0;
  // A pipe whose writer closed ends with ERROR_BROKEN_PIPE: the input ended.
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &b, 1, &got, nullptr) || got != 1) return -1;
  return b;
}

int read_key_byte(int timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (g_pending_at < g_pending.size())
      return static_cast<unsigned char>(g_pending[g_pending_at++]);
    g_pending.clear();
    g_pending_at = 0;
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    DWORD r = WaitForSingleObject(g_in, wait);
    if (r == WAIT_TIMEOUT) return kNoByte;
    if (r != WAIT_OBJECT_0) return kNoByte;
    // One record at a time: what is typed ahead stays in the console's
    // queue, where a line read after the key finds it.
    INPUT_RECORD recs[1];
    DWORD got = 0;
    if (!ReadConsoleInputW(g_in, recs, 1, &got)) return kNoByte;
    bool resized = false;
    for (DWORD i = 0; i < got; ++i) {
      if (recs[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
        resized = true;
      } else if (recs[i].EventType == KEY_EVENT && g_keys) {
        const KEY_EVENT_RECORD& k = recs[i].Event.KeyEvent;
        g_keys->key(console::KeyEvent{k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode,
                                      static_cast<char16_t>(k.uChar.UnicodeChar),
                                      static_cast<std::uint32_t>(k.dwControlKeyState)},
                    g_pending);
      }
    }
    if (resized) {
      g_repaint = true;
      return kInterrupted;  // the keys read stay for the next call
    }
  }
}

bool read_typed_line(std::string& line) {
  line.clear();
  wchar_t buf[4096];
  DWORD got = 0;
  for (;;) {
    if (ReadConsoleW(g_in, buf, 4096, &got, nullptr)) break;
    // Ctrl-C cuts the read short while its handler ends the program.
    if (GetLastError() != ERROR_OPERATION_ABORTED) return false;
    Sleep(10);
  }
  if (got == 0 || buf[0] == 0x1A) return false;  // Ctrl-Z and Enter: the end of input
  for (DWORD i = 0; i < got; ++i) {
    char32_t c = buf[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < got && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(buf[++i]) - 0xDC00);
    append_utf8(line, c);
  }
  return true;
}

void open_plain_output() {
  if (g_plain != INVALID_HANDLE_VALUE) return;
  g_plain = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (g_plain == INVALID_HANDLE_VALUE) g_plain = GetStdHandle(STD_ERROR_HANDLE);
}

void write_plain(const char* data, std::size_t n) {
  std::fflush(stdout);  // what the program printed comes first
  write_handle(g_plain, data, n);
}

void interrupt() {
  restore_console();
  ExitProcess(kCtrlCExit);
}

}  // namespace winkit::term
