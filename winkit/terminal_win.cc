// The Windows console: its modes (winkit/console_modes.h), input events
// (winkit/console_input.h) and cell calls (winkit/console_cells.h) through
// the system calls.  The screens are drawn on a screen buffer of the
// kit's own, made active while they are shown, so the console's own
// buffer keeps what it showed before and comes back by one call: at the
// clear that ends the screens, at exit, on fatal signals and from the
// console control handler (Ctrl-C, Ctrl-Break, the window closing,
// logoff, shutdown), with the modes found at start-up.  Text is written as
// UTF-16 so no code page can garble it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "winkit/console_cells.h"
#include "winkit/console_input.h"
#include "winkit/console_modes.h"
#include "winkit/cp437.h"
#include "winkit/renderer.h"
#include "winkit/terminal.h"

namespace winkit::term {
namespace {

static_assert(console::kProcessedInput == ENABLE_PROCESSED_INPUT);
static_assert(console::kLineInput == ENABLE_LINE_INPUT);
static_assert(console::kEchoInput == ENABLE_ECHO_INPUT);
static_assert(console::kWindowInput == ENABLE_WINDOW_INPUT);
static_assert(console::kMouseInput == ENABLE_MOUSE_INPUT);
static_assert(console::kVirtualTerminalInput == ENABLE_VIRTUAL_TERMINAL_INPUT);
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

// STATUS_CONTROL_C_EXIT: the status of a program Ctrl-C ended.
constexpr UINT kCtrlCExit = 0xC000013A;

class Win32Console : public console::ConsoleApi {
 public:
  Win32Console(HANDLE in, HANDLE out) : in_(in), out_(out) {}
  bool input_mode(std::uint32_t& mode) override { return get(in_, mode); }
  bool set_input_mode(std::uint32_t mode) override { return SetConsoleMode(in_, mode) != 0; }
  bool output_mode(std::uint32_t& mode) override { return get(out_, mode); }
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

static_assert(sizeof(wchar_t) == sizeof(char16_t));
// console::char_info hands the old attribute byte on as it is.
static_assert(FOREGROUND_BLUE == 0x01 && FOREGROUND_GREEN == 0x02 && FOREGROUND_RED == 0x04 &&
              FOREGROUND_INTENSITY == 0x08 && BACKGROUND_BLUE == 0x10 &&
              BACKGROUND_GREEN == 0x20 && BACKGROUND_RED == 0x40 && BACKGROUND_INTENSITY == 0x80);

// The cell calls on the kit's screen buffer, in coordinates of its window.
class Win32Cells : public console::CellApi {
 public:
  explicit Win32Cells(HANDLE screen) : screen_(screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(screen_, &info)) {
      top_ = info.srWindow.Top;
      left_ = info.srWindow.Left;
    }
  }
  bool write_cells(const std::vector<console::CharInfo>& cells,
                   const console::Region& region) override {
    std::vector<CHAR_INFO> out(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out[i].Char.UnicodeChar = static_cast<wchar_t>(cells[i].ch);
      out[i].Attributes = cells[i].attr;
    }
    SMALL_RECT r{static_cast<SHORT>(left_ + region.left), static_cast<SHORT>(top_ + region.top),
                 static_cast<SHORT>(left_ + region.right), static_cast<SHORT>(top_ + region.bottom)};
    return WriteConsoleOutputW(screen_, out.data(),
                               COORD{static_cast<SHORT>(region.cols()), static_cast<SHORT>(region.rows())},
                               COORD{0, 0}, &r) != 0;
  }
  bool set_cursor(int row, int col) override {
    return SetConsoleCursorPosition(screen_, COORD{static_cast<SHORT>(left_ + col),
                                                   static_cast<SHORT>(top_ + row)}) != 0;
  }
  bool show_cursor(bool visible) override {
    CONSOLE_CURSOR_INFO info;
    if (!GetConsoleCursorInfo(screen_, &info)) return false;
    info.bVisible = visible;
    return SetConsoleCursorInfo(screen_, &info) != 0;
  }
  bool set_text_attribute(std::uint16_t attr) override {
    return SetConsoleTextAttribute(screen_, attr) != 0;
  }

 private:
  HANDLE screen_;
  int top_ = 0, left_ = 0;
};

HANDLE g_in = INVALID_HANDLE_VALUE;
HANDLE g_out = INVALID_HANDLE_VALUE;
HANDLE g_plain = INVALID_HANDLE_VALUE;
// The kit's screen buffer, or INVALID_HANDLE_VALUE when nothing is drawn;
// the console's own, active before it, opened by name: a standard handle
// may stand for whichever buffer is active (wine's do).
HANDLE g_screen = INVALID_HANDLE_VALUE;
HANDLE g_own = INVALID_HANDLE_VALUE;
Win32Console* g_api = nullptr;
console::Session* g_session = nullptr;
console::KeyTranslator* g_keys = nullptr;
std::string g_pending;  // bytes of keys read but not yet taken
std::size_t g_pending_at = 0;
bool g_started = false;
bool g_draw = false;
// The kit's screen buffer is the active one.
std::atomic<bool> g_shown{false};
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

// A screen buffer the size of the console's window, without scroll-back,
// for the screens; INVALID_HANDLE_VALUE when the console will not make one.
HANDLE make_screen() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_own, &info)) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  const SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  const SMALL_RECT window{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
  // The window may have to shrink before the buffer can, and a buffer
  // that will not shrink keeps the window at its top: the screens are
  // drawn from the window's corner either way.
  SetConsoleWindowInfo(h, TRUE, &window);
  SetConsoleScreenBufferSize(h, COORD{cols, rows});
  SetConsoleWindowInfo(h, TRUE, &window);
  return h;
}

// The console's own buffer shown again; the kit's stays as it is.
void show_own_buffer() {
  if (g_shown.exchange(false)) SetConsoleActiveScreenBuffer(g_own);
}

void restore_console() {
  if (!g_session || g_ended.exchange(true)) return;
  show_own_buffer();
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
// The interrupt note, written once the console's own buffer is back.
char g_note[512];

BOOL WINAPI on_control(DWORD) {
  restore_console();
  if (g_note[0]) {
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_note, static_cast<DWORD>(std::strlen(g_note)), &done, nullptr);
  }
  return FALSE;
}

// Standard output and error, where they are this console, made to write
// into the console's own buffer whichever buffer is active: a console's
// standard handle may stand for the active buffer (wine's do), and a line
// written there while the screens are shown (a stop message after the
// account prompt, the library's stop line) would go down with the kit's
// buffer.  In the console's own buffer it is there, below what came
// before, once that buffer is back.
void keep_streams_on_own_buffer() {
  std::fflush(nullptr);
  for (int fd : {1, 2}) {
    const HANDLE h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!is_console(h)) continue;
    // The C runtime closes the handle it replaces; the kit goes on
    // writing through a copy of it once its own screen is gone.
    HANDLE kept = INVALID_HANDLE_VALUE;
    if (fd == 1) {
      if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
        continue;
      g_out = kept;
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), g_own, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      continue;
    const int own = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
    if (own < 0) {
      CloseHandle(copy);
      continue;
    }
    _dup2(own, fd);
    _close(own);
    _setmode(fd, _O_BINARY);
  }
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
  if (g_session->drawable() && !dumb) {
    g_own = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_own != INVALID_HANDLE_VALUE) g_screen = make_screen();
  }
  g_draw = g_screen != INVALID_HANDLE_VALUE;
  if (g_draw) keep_streams_on_own_buffer();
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

void set_interrupt_note(const char* text) { std::snprintf(g_note, sizeof g_note, "%s", text); }

void key_mode() {
  if (!g_session) return;
  g_session->key_mode();
  delete g_keys;
  g_keys = new console::KeyTranslator(g_session->vt_input());
}

void line_mode() {
  if (g_session) g_session->line_mode();
}

// The console's own buffer was never drawn on: nothing to tidy at exit.
void set_drawn(bool) {}

bool take_repaint() { return g_repaint.exchange(false); }

bool size(int& rows, int& cols) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_draw ? g_screen : g_out, &info)) return false;
  // The visible window, not the whole scroll-back buffer.
  int r = info.srWindow.Bottom - info.srWindow.Top + 1;
  int c = info.srWindow.Right - info.srWindow.Left + 1;
  if (r <= 0 || c <= 0) return false;
  rows = r;
  cols = c;
  return true;
}

bool paint(Renderer& renderer, const Screen& model) {
  if (!g_draw || g_ended) return false;
  Win32Cells cells(g_screen);
  console::CellPainter painter(cells);
  const bool drew = renderer.render(model, painter);
  // Made active once drawn on, so the screen appears whole.
  if (drew && !g_ended && !g_shown.exchange(true)) {
    SetConsoleActiveScreenBuffer(g_screen);
    // A control handler that put the console back meanwhile has the last word.
    if (g_ended) SetConsoleActiveScreenBuffer(g_own);
  }
  return drew;
}

void clear_screen() {
  if (!g_draw) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(g_screen, &info)) {
    Win32Cells cells(g_screen);
    console::CellPainter painter(cells);
    painter.clear(info.srWindow.Bottom - info.srWindow.Top + 1,
                  info.srWindow.Right - info.srWindow.Left + 1);
    cells.set_cursor(0, 0);
    cells.set_text_attribute(console::char_info(Cell{}).attr);
  }
  show_own_buffer();
}

void write_out(const char* data, std::size_t n) {
  std::fflush(stdout);
  if (!g_ended) write_handle(g_shown ? g_screen : g_out, data, n);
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
    // The decoder waits for the rest of a key that came whole.
    if (timeout_ms >= 0 && g_keys && g_keys->whole()) return kNoByte;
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
