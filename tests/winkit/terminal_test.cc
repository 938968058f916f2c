// The window kit on a real (pseudo-)terminal of 80 x 25, seen through a
// terminal emulator, as the converters themselves use it: their screens at
// their cells and colours, keys, signals, resizing, terminals that cannot
// draw, and the terminal as it is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/pty_harness.h"
#include "winkit/terminal.h"
#include "tests/winkit/scratch_account.h"

namespace {

using pty_harness::Options;
using pty_harness::Session;
using winkit_test::kRobinLine;
using winkit_test::ScratchAccount;

// SGR palette indexes.
constexpr int kBlack = 0, kCyan = 6, kGrey = 7, kBlue = 4, kBrightYellow = 11, kBrightWhite = 15;

constexpr char kPrompt[] = "press any key ...";
constexpr char kAccountTitle[] = " Enter Accounts ";
// The account window's last text.
constexpr char kAccountLast[] = "in the current working directory.";

// The ASCII characters of len cells; others as '?'.
std::string cells_text(const Session& s, int row, int col, int len) {
  std::string t;
  for (int c = col; c < col + len; ++c) {
    char32_t ch = s.cell(row, c).ch;
    t += ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  return t;
}

// The program's terminal is as it was found: line editing and echo on,
// cursor shown, plain pen, autowrap on.
void expect_restored(const Session& s) {
  termios t = s.modes();
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_iflag & ICRNL);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(s.pen_is_default());
  std::size_t wrap = s.output().rfind("\x1b[?7");
  ASSERT_NE(wrap, std::string::npos);
  EXPECT_EQ(s.output().substr(wrap, 5), "\x1b[?7h");
}

class OnTerminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(account.make_account()); }
  void start(Options o = {}) {
    o.cwd = account.dir();
    s = std::make_unique<Session>(std::vector<std::string>{CONV7_PATH}, o);
    ASSERT_TRUE(s->wait_for_text(kPrompt));
  }
  void to_account_window(std::string_view key = "\r") {
    s->send(key);
    ASSERT_TRUE(s->wait_for_text(kAccountLast));
  }
  // conv7 ran to its end on the account the line named.
  void expect_converted_robin() {
    ASSERT_TRUE(s->wait_exit());
    EXPECT_EQ(s->exit_status().code, 0);
    EXPECT_EQ(account.converted(), kRobinLine);
    expect_restored(*s);
  }
  ScratchAccount account;
  std::unique_ptr<Session> s;
};

// Both converters' title windows: the same frame one row apart, in
// their own text colours.
struct TitleCase {
  const char* name;
  const char* program;
  int top;  // the window's first row
  int fg;   // its text colour
  const char* title;
  const char* version;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class TerminalTitleScreen : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TerminalTitleScreen, CellsAndColours) {
  const TitleCase& t = GetParam();
  ScratchAccount account;
  ASSERT_NO_FATAL_FAILURE(account.make_account());
  ASSERT_NO_FATAL_FAILURE(account.make_version5());
  Options o;
  o.cwd = account.dir();
  Session s({t.program}, o);
  ASSERT_TRUE(s.wait_for_text(kPrompt));
  const int top = t.top, bottom = t.top + 20;
  // Double border in cyan on blue.
  struct BorderCell {
    int row, col;
    char32_t ch;
  };
  for (auto b : {BorderCell{top, 20, U'\u2554'}, BorderCell{top, 40, U'\u2550'},
                 BorderCell{top, 59, U'\u2557'}, BorderCell{12, 20, U'\u2551'},
                 BorderCell{12, 59, U'\u2551'}, BorderCell{bottom, 20, U'\u255A'},
                 BorderCell{bottom, 59, U'\u255D'}}) {
    auto c = s.cell(b.row, b.col);
    EXPECT_EQ(c.ch, b.ch) << b.row << "," << b.col;
    EXPECT_EQ(c.fg, kCyan);
    EXPECT_EQ(c.bg, kBlue);
  }
  EXPECT_EQ(cells_text(s, top + 3, 27, static_cast<int>(std::string(t.title).size())), t.title);
  EXPECT_EQ(cells_text(s, top + 7, 28, 24), t.version);
  auto letter = s.cell(top + 3, 27);
  EXPECT_EQ(letter.fg, t.fg);
  EXPECT_EQ(letter.bg, kBlue);
  EXPECT_FALSE(letter.bold);
  EXPECT_EQ(s.cell(top + 1, 21).bg, kBlue);
  // The shadow's cells, and their neighbours on the grey screen.
  for (auto [r, c] : {std::pair{top + 1, 60}, {top + 1, 61}, {bottom, 61}, {bottom + 1, 22}, {bottom + 1, 61}})
    EXPECT_EQ(s.cell(r, c).bg, kBlack) << r << "," << c;
  for (auto [r, c] : {std::pair{top, 60}, {top, 61}, {bottom + 1, 21}, {bottom + 2, 61}, {top + 1, 62}, {1, 1}, {25, 80}})
    EXPECT_EQ(s.cell(r, c).bg, kGrey) << r << "," << c;
  // The grey base screen's blanks carry black text.
  for (auto [r, c] : {std::pair{bottom + 1, 21}, {top, 60}, {1, 1}})
    EXPECT_EQ(s.cell(r, c).fg, kBlack) << r << "," << c;
  EXPECT_EQ(cells_text(s, 25, 61, 17), kPrompt);
  EXPECT_EQ(s.cell(25, 61).fg, kBlack);
  EXPECT_EQ(s.cell(25, 61).bg, kGrey);
  EXPECT_FALSE(s.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Converters, TerminalTitleScreen,
    ::testing::Values(TitleCase{"conv7", CONV7_PATH, 2, kBrightYellow, "Norvane Conversion Utility",
                                "Version 7.0 to Version 8"},
                      TitleCase{"conv5", CONV5_PATH, 3, kBrightWhite, "Pellin Conversion Utility",
                                "Version 5.0 to Version 8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnTerminal, AccountWindowTitleAndCursorAfterThePrompt) {
  start();
  to_account_window();
  EXPECT_EQ(cells_text(*s, 5, 34, 16), kAccountTitle);
  EXPECT_EQ(s->cell(5, 34).fg, kBrightYellow);
  EXPECT_EQ(s->cell(5, 33).ch, U'\u2550');
  EXPECT_EQ(s->cell(5, 33).fg, kCyan);
  EXPECT_EQ(cells_text(*s, 8, 17, 14), "to version 8: ");
  // The title screen and its prompt are gone.
  EXPECT_FALSE(s->screen_contains(kPrompt));
  EXPECT_EQ(s->cell(23, 30).bg, kGrey);
  EXPECT_TRUE(s->wait_until([&] { return s->cursor_row() == 8 && s->cursor_col() == 31; }));
}

class TerminalFunctionKey : public OnTerminal, public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminalFunctionKey, IsConsumedWholeAndTheLineGetsOnlyWhatFollows) {
  start();
  to_account_window(GetParam());
  s->send("robin\r");
  expect_converted_robin();
}

INSTANTIATE_TEST_SUITE_P(Sequences, TerminalFunctionKey,
                         ::testing::Values("\x1bOP", "\x1b[15~", "\x1b[[A", "\x1b[1;5A"));

// Up and F1 do not edit: their sequences are consumed whole, never echoed
// into the name.
TEST_F(OnTerminal, EscapeSequenceOfAKeyThatDoesNotEditIsDropped) {
  start();
  to_account_window();
  s->send("ro\x1b[Ab\x1bOPin\r");
  expect_converted_robin();
}

TEST_F(OnTerminal, IndexLibraryStopLeavesItsLineVisibleAndTheTerminalRestored) {
  std::ofstream(account.path("ROBIN.idx"), std::ios::binary | std::ios::trunc) << "too short";
  start();
  to_account_window();
  s->send("robin\r");
  ASSERT_TRUE(s->wait_exit());
  EXPECT_TRUE(s->exit_status().exited);
  EXPECT_EQ(s->exit_status().code, 1);
  EXPECT_TRUE(s->screen_contains("  ERROR WHILE READING FILE - Record Number 0"));
  // The account window is gone, the echoed name with it.
  EXPECT_FALSE(s->screen_contains("robin"));
  EXPECT_FALSE(s->screen_contains(kAccountTitle));
  // Below the drawn screen.
  EXPECT_EQ(s->cursor_row(), 25);
  EXPECT_EQ(s->cursor_col(), 1);
  expect_restored(*s);
}

struct SignalCase {
  const char* name;
  int sig;
  bool at_line_read;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminalSignalled : public OnTerminal, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignalled, TerminalIsRestoredAndTheSignalEndsTheProgram) {
  start();
  if (GetParam().at_line_read) to_account_window();
  if (GetParam().sig == SIGINT)
    s->send("\x03");
  else
    kill(s->pid(), GetParam().sig);
  ASSERT_TRUE(s->wait_exit());
  EXPECT_EQ(s->exit_status().signal, GetParam().sig);
  // The screens cleared, and the one line of what happened at the top.
  EXPECT_FALSE(s->screen_contains(kAccountTitle));
  EXPECT_EQ(s->row_text(1).rfind("conv7: interrupted; nothing was written", 0), 0u) << s->row_text(1);
  EXPECT_EQ(s->cursor_row(), 2);
  expect_restored(*s);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignalled,
    ::testing::Values(SignalCase{"CtrlC_at_key", SIGINT, false},
                      SignalCase{"CtrlC_at_line", SIGINT, true},
                      SignalCase{"TERM_at_key", SIGTERM, false},
                      SignalCase{"HUP_at_line", SIGHUP, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnTerminal, SuspendKeyLeavesTheScreenUsable) {
  start();
  s->send("\x1a");  // Ctrl-Z; the program's process group is orphaned: no stop
  ASSERT_TRUE(s->wait_until([&] { return !(s->modes().c_lflag & ICANON) && !s->cursor_visible(); }));
  to_account_window("\x1bOP");
  EXPECT_EQ(s->cell(5, 15).ch, U'\u2554');
}

TEST_F(OnTerminal, ResizeRepaintsTheScreen) {
  start();
  s->resize(30, 100);
  // The repaint clears the new screen and draws the model on it again; the
  // last cell drawn is the bottom right one, so the wait ends on it (a check
  // made as soon as the windows show could read a grey part not yet drawn).
  ASSERT_TRUE(s->wait_until([&] {
    return s->output().find("\x1b[2J") != s->output().rfind("\x1b[2J") &&
           s->cell(2, 20).ch == U'\u2554' && s->screen_contains(kPrompt) && s->cell(30, 100).bg == kGrey;
  }));
  // The larger terminal is grey to its edge; the windows stay where they were.
  for (const auto& [r, c] : {std::pair{27, 90}, std::pair{30, 100}, std::pair{1, 81}, std::pair{26, 1}})
    EXPECT_EQ(s->cell(r, c).bg, kGrey) << r << "," << c;
  EXPECT_EQ(s->cell(25, 80).bg, kGrey);
}

TEST_F(OnTerminal, WithoutUtf8BordersAreAscii) {
  Options o;
  o.env = {{"LC_ALL", "C"}};
  start(o);
  EXPECT_EQ(cells_text(*s, 2, 20, 3), "+==");
  EXPECT_EQ(cells_text(*s, 3, 20, 1), "|");
  EXPECT_EQ(cells_text(*s, 22, 59, 1), "+");
}

TEST(DumbTerminal, NothingIsDrawnButKeysAndLinesWork) {
  ScratchAccount account;
  account.make_account();
  Options o;
  o.env = {{"TERM", "dumb"}};
  o.cwd = account.dir();
  Session s({CONV7_PATH}, o);
  s.send("x");
  s.send("robin\r");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 0);
  EXPECT_EQ(account.converted(), kRobinLine);
  EXPECT_TRUE(s.screen_contains("The convert.asc file has now been created."));
  EXPECT_EQ(s.output().find('\x1b'), std::string::npos);
}

}  // namespace

// Which TERM names get the drawn screens; the others get plain mode.
TEST(TerminalDrawable, KnownFamiliesAndTerminfoEntriesOnly) {
  const std::string dir = ::testing::TempDir() + "/terminfo-drawable";
  std::filesystem::create_directories(dir + "/m");
  { std::ofstream(dir + "/m/myterm") << "x"; }
  setenv("TERMINFO", dir.c_str(), 1);
  const struct {
    const char* term;
    bool drawn;
  } cases[] = {
      {"xterm", true}, {"xterm-256color", true}, {"screen.xterm-256color", true},
      {"tmux-256color", true}, {"linux", true}, {"myterm", true},
      {nullptr, false}, {"", false}, {"dumb", false}, {"nonesuch-terminal", false},
      {"../m/myterm", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(winkit::term::drawable(c.term), c.drawn) << (c.term ? c.term : "(unset)");
  unsetenv("TERMINFO");
}
