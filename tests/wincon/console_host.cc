// Runs a program in this console window and, until told to stop, writes
// what the window shows to a file for a test script on the other side of
// wine to read: the cursor, then each row's text (UTF-8) and each row's
// attributes (two hex digits a cell).  It first prints lines of its own,
// the console's contents from before the run that the program must put
// back.
//   console_host CONTROL_DIR PROGRAM [ARGUMENT...]
// CONTROL_DIR gets before.txt (the window before the program started),
// screen.txt (replaced whole after every change), status (the program's
// exit status, once it ended) and is watched for quit, which ends the
// host and a program still running.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring g_dir;

std::wstring in_dir(const wchar_t* name) { return g_dir + L"\\" + name; }

void append_utf8(std::string& out, wchar_t u) {
  const unsigned c = u;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The window of the active screen buffer, as described above; empty when
// it cannot be read.
std::string window_text() {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  CONSOLE_SCREEN_BUFFER_INFO info;
  CONSOLE_CURSOR_INFO cursor;
  if (GetConsoleScreenBufferInfo(h, &info) && GetConsoleCursorInfo(h, &cursor)) {
    const SMALL_RECT w = info.srWindow;
    const int rows = w.Bottom - w.Top + 1, cols = w.Right - w.Left + 1;
    char head[96];
    std::snprintf(head, sizeof head, "cursor %d %d %s\n", info.dwCursorPosition.Y - w.Top + 1,
                  info.dwCursorPosition.X - w.Left + 1, cursor.bVisible ? "shown" : "hidden");
    out = head;
    std::string attrs;
    CHAR_INFO row[512];
    for (int r = 0; r < rows && cols <= 512; ++r) {
      SMALL_RECT line{w.Left, static_cast<SHORT>(w.Top + r), w.Right, static_cast<SHORT>(w.Top + r)};
      if (!ReadConsoleOutputW(h, row, COORD{static_cast<SHORT>(cols), 1}, COORD{0, 0}, &line)) {
        out.clear();
        break;
      }
      for (int c = 0; c < cols; ++c) {
        append_utf8(out, row[c].Char.UnicodeChar);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", row[c].Attributes & 0xFF);
        attrs += hex;
      }
      out += '\n';
      attrs += '\n';
    }
    if (!out.empty()) out += attrs;
  }
  CloseHandle(h);
  return out;
}

// Written beside the name, then moved over it: the reader never sees half.
void publish(const wchar_t* name, const std::string& text) {
  const std::wstring tmp = in_dir(L"publish.tmp");
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  CloseHandle(f);
  MoveFileExW(tmp.c_str(), in_dir(name).c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Ctrl-C is for the program; the host stays to show what it left.
BOOL WINAPI keep_running(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: console_host CONTROL_DIR PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  g_dir = argv[1];
  std::wstring command;
  for (int i = 2; i < argc; ++i) command += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 1; i <= 3; ++i) {
    wchar_t line[64];
    int n = std::swprintf(line, 64, L"C:\\bonds> earlier output, line %d\r\n", i);
    DWORD done = 0;
    WriteConsoleW(out, line, static_cast<DWORD>(n), &done, nullptr);
  }
  publish(L"before.txt", window_text());
  SetConsoleCtrlHandler(keep_running, TRUE);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    publish(L"status", "cannot start\n");
    return 1;
  }
  CloseHandle(pi.hThread);
  std::string shown;
  bool ended = false;
  for (;;) {
    const std::string now = window_text();
    if (!now.empty() && now != shown) {
      publish(L"screen.txt", now);
      shown = now;
    }
    if (!ended && WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      publish(L"status", std::to_string(code) + "\n");
      ended = true;
    }
    if (GetFileAttributesW(in_dir(L"quit").c_str()) != INVALID_FILE_ATTRIBUTES) {
      // A program still running failed its test: it goes too.
      if (!ended) TerminateProcess(pi.hProcess, 1);
      break;
    }
    Sleep(50);
  }
  CloseHandle(pi.hProcess);
  return 0;
}
