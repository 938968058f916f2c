// The account prompt as a user meets it in a terminal: keys edit the name
// in place inside the window, stops and resizes repaint it whole, and a
// terminal that cannot show the screens still shows their texts.
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using pty_harness::Options;
using pty_harness::Session;

// The accounts of the folder, each with a serial of its own to tell which
// one a run opened.
const struct {
  const char* base;  // file names as on disk, before .dat and .idx
  const char* serial;
} kAccounts[] = {
    {"ROBIN", "C100000001"},
    {"ROBINXXX", "C100000002"},
    {"\xc3\x85sa", "C100000003"},  // Åsa: typed as it is named
    {"\xc4\x80" "b", "C100000004"},  // Āb: a letter code page 437 lacks
};

// Row 8 of the account window's interior: the prompt, then the field's
// 38 cells up to the right border.
constexpr int kFieldCol = 31, kFieldCells = 38;
std::string prompt_row(const Session& s) { return s.text(8, 17, 14 + kFieldCells); }
std::string with_field(const std::string& typed, int cells_taken) {
  return "to version 8: " + typed + std::string(static_cast<std::size_t>(kFieldCells - cells_taken), ' ');
}

class Prompt : public ConvTest {
 protected:
  void SetUp() override {
    ConvTest::SetUp();
    for (const auto& a : kAccounts)
      make_bonds(std::string(a.base) + ".dat", std::string(a.base) + ".idx",
                 {{a.serial, "100", "89", "5"}}, convert::kBondRec);
  }

  Session start(Options o = {}) {
    if (o.cwd.empty()) o.cwd = dir_;
    return Session({CONV7_PATH}, o);
  }
  // Up to the account prompt, ready for typing.
  void to_prompt(Session& s) {
    ASSERT_TRUE(s.wait_for_text("press any key ..."));
    s.send(" ");
    ASSERT_TRUE(s.wait_for_text("in the current working directory."));
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_row() == 8 && s.cursor_col() == kFieldCol; }));
  }

  // Every file of the folder with its bytes.
  std::map<std::string, std::string> folder() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      files[e.path().filename().string()] = read(e.path().filename().string());
    return files;
  }
};

struct KeyCase {
  const char* what;
  std::string keys;
  std::string field;  // the field's text on the screen after the keys
  int cells;          // cells it takes
  int cursor_col;
  const char* opens;  // serial of the account opened after Enter; null: the run gave up
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

const KeyCase kKeyCases[] = {
    {"arrows inside a name", "rbin\x1b[D\x1b[D\x1b[Do", "robin", 5, 33, "C100000001"},
    {"home and end", "obi\x1b[Hr\x1b[Fn", "robin", 5, 36, "C100000001"},
    {"home and end as vt220 keys", "obi\x1b[1~r\x1b[4~n", "robin", 5, 36, "C100000001"},
    {"delete under the cursor", "rxobin\x1b[H\x1b[C\x1b[3~", "robin", 5, 32, "C100000001"},
    {"backspace at column 31 leaves the prompt", "\x7f\x7f\b", "", 0, 31, nullptr},
    {"backspace", "robinn\x7f", "robin", 5, 36, "C100000001"},
    {"ctrl-u erases the field", "xyz\x1b[D\x15robin", "robin", 5, 36, "C100000001"},
    {"ctrl-w erases words", "foo bar\x17\x17robin", "robin", 5, 36, "C100000001"},
    {"60 characters stop at the right edge", "robin" + std::string(55, 'x'),
     "robin" + std::string(33, 'x'), 38, 68, "C100000002"},
    {"function keys are ignored", "rob\x1bOP\x1b[15~\x1b[24~in", "robin", 5, 36, "C100000001"},
    {"up, down, page up and tab are ignored", "rob\x1b[A\x1b[B\x1b[5~\x1b[1;5C\tin", "robin", 5, 36,
     "C100000001"},
    {"utf-8 letter", "\xc3\x85sa", "\xc3\x85sa", 3, 34, "C100000003"},
    {"letter without a code-page-437 cell", "\xc4\x80" "b", "?b", 2, 33, "C100000004"},
    {"ctrl-d inside a name deletes", "robinx\x1b[D\x04", "robin", 5, 36, "C100000001"},
};

class PromptKeys : public Prompt, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PromptKeys, EditInPlaceThenOpenTheNameShown) {
  const KeyCase& c = GetParam();
  Session s = start();
  to_prompt(s);
  s.send(c.keys);
  const std::string want = with_field(c.field, c.cells);
  ASSERT_TRUE(s.wait_until([&] {
    return prompt_row(s) == want && s.cursor_col() == c.cursor_col && s.cursor_visible();
  }))
      << "shown: [" << prompt_row(s) << "] cursor " << s.cursor_col();
  EXPECT_EQ(s.cursor_row(), 8);
  EXPECT_TRUE(box_has_attr(s, 8, 17, 8, 68, 0x1E));
  EXPECT_EQ(s.cell(8, 69).ch, U'\u2551');  // the border stands
  EXPECT_TRUE(has_attr(s, 8, 69, 0x13));
  EXPECT_TRUE(has_attr(s, 8, 70, 0x70));
  const auto before = folder();
  s.send("\r");
  if (!c.opens) {  // the empty name: the old failure text, then the key
    ASSERT_TRUE(s.wait_for_text("Unable to open up this file."));
    s.send(" ");
  }
  ASSERT_TRUE(s.wait_exit());
  ASSERT_TRUE(s.exit_status().exited);
  if (c.opens) {
    EXPECT_EQ(s.exit_status().code, 0);
    EXPECT_EQ(lines_of(read("convert.asc")),
              (std::vector<std::string>{std::string(c.opens) + "    EE 100     05 89   "}));
  } else {
    EXPECT_EQ(s.exit_status().code, 1);
    EXPECT_EQ(folder(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PromptKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Giving up at the prompt leaves at once: nothing written, status 1, the
// terminal as it was found.
struct CancelCase {
  const char* what;
  std::string keys;
  int signal;  // 0: exit status 1
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.what; }

class PromptCancel : public Prompt, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PromptCancel, LeavesTheFolderAsItWas) {
  Session s = start();
  to_prompt(s);
  const auto before = folder();
  s.send(GetParam().keys);
  ASSERT_TRUE(s.wait_exit());
  if (GetParam().signal) {
    EXPECT_EQ(s.exit_status().signal, GetParam().signal);  // the shell's status 130
    // The screens cleared, and a word of what happened.
    EXPECT_TRUE(s.screen_contains("conv7: interrupted; nothing was written"));
  } else {
    EXPECT_TRUE(s.exit_status().exited);
    EXPECT_EQ(s.exit_status().code, 1);
    EXPECT_TRUE(s.screen_contains("conv7: no account name was given"));
  }
  EXPECT_FALSE(s.screen_contains("Unable to open up this file."));
  EXPECT_FALSE(s.screen_contains("Enter Accounts"));
  EXPECT_EQ(folder(), before);
  termios t = s.modes();
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(s.pen_is_default());
}

INSTANTIATE_TEST_SUITE_P(Keys, PromptCancel,
                         ::testing::Values(CancelCase{"Esc", "rob\x1b", 0},
                                           CancelCase{"Ctrl-D on an empty field", "\x04", 0},
                                           CancelCase{"Ctrl-D after erasing", "ab\x15\x04", 0},
                                           CancelCase{"Ctrl-C", "rob\x03", SIGINT}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A stop or a resize in the middle of typing: once "robin" is in, the
// screen is the one of a run left alone, cell for cell.
struct Disturbance {
  const char* what;
  void (*act)(Session&);
  bool larger = false;  // the terminal ends larger than 25 x 80
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.what; }

class PromptRepaint : public Prompt, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(PromptRepaint, ScreenIsThatOfAnUndisturbedRun) {
  auto typed = [&](Session& s) {
    return s.wait_until([&] {
      return s.text(8, kFieldCol, 6) == "robin " && s.cursor_row() == 8 && s.cursor_col() == 36;
    });
  };
  // In a folder of its own: one conversion per folder at a time.
  std::filesystem::create_directory(path("calm"));
  make_bonds("calm/ROBIN.dat", "calm/ROBIN.idx", {{"C100000001", "100", "89", "5"}}, convert::kBondRec);
  Options elsewhere;
  elsewhere.cwd = path("calm");
  Session calm = start(elsewhere);
  to_prompt(calm);
  calm.send("robin");
  ASSERT_TRUE(typed(calm));

  Session s = start();
  to_prompt(s);
  s.send("rbn");
  ASSERT_TRUE(s.wait_until([&] { return s.text(8, kFieldCol, 3) == "rbn"; }));
  GetParam().act(s);
  s.send("\x1b[D\x1b[Do\x1b[Ci\x1b[F");
  ASSERT_TRUE(typed(s));
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      auto a = calm.cell(r, c), b = s.cell(r, c);
      ASSERT_TRUE(a.ch == b.ch && a.fg == b.fg && a.bg == b.bg) << r << "," << c;
    }
  EXPECT_EQ(s.cursor_visible(), calm.cursor_visible());
  // A larger terminal shows the screen at its top left, the rest the grey
  // desk's blanks to its edge.
  if (GetParam().larger) {
    for (const auto& [r, c] : {std::pair{27, 90}, std::pair{30, 100}, std::pair{1, 81}}) {
      EXPECT_EQ(s.cell(r, c).bg, 7) << r << "," << c;
      EXPECT_EQ(s.cell(r, c).ch, U' ') << r << "," << c;
    }
  }
  s.send("\r");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 0);
  EXPECT_EQ(serials_of(read("convert.asc")), (std::vector<std::string>{"C100000001"}));
}

INSTANTIATE_TEST_SUITE_P(
    Disturbances, PromptRepaint,
    ::testing::Values(
        // Nobody can stop this process group (it has no shell): the
        // handler puts the terminal back, scrolling it, and takes it again.
        Disturbance{"ctrl-z", [](Session& s) { s.send("\x1a"); }},
        Disturbance{"stopped, the shell draws, fg",
                    [](Session& s) {
                      kill(s.pid(), SIGSTOP);
                      s.draw_over("\x1b[0m\x1b[2J\x1b[H[1]+  Stopped    conv7\r\n$ fg\r\n");
                      kill(s.pid(), SIGCONT);
                    }},
        Disturbance{"larger terminal", [](Session& s) { s.resize(30, 100); }, true},
        Disturbance{"smaller, then back",
                    [](Session& s) {
                      s.resize(20, 60);
                      s.wait_until([&] { return false; }, 300);
                      s.resize(30, 100);
                    },
                    true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Without a screen to draw on, both converters show their texts as plain
// lines on the terminal, the prompt last with the cursor after it, and
// nothing meant for a file carries an escape sequence.
struct PlainCase {
  const char* what;
  bool conv7;
  bool to_file;  // standard output to a file (TERM stays xterm), else TERM=dumb
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.what; }

class PromptPlainMode : public Prompt, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PromptPlainMode, TextsOnTheTerminalNoEscapes) {
  const PlainCase& c = GetParam();
  make_bonds("pellin.dat", "pellin.idx", {{"K123456789E", "25", "75", "7"}}, convert::kBondRec5);
  Options o;
  o.cwd = dir_;
  if (c.to_file)
    o.stdout_path = dir_ + "/out.txt";
  else
    o.env = {{"TERM", "dumb"}};
  Session s({c.conv7 ? CONV7_PATH : CONV5_PATH}, o);
  const char* title = c.conv7 ? "Norvane Conversion Utility" : "Pellin Conversion Utility";
  ASSERT_TRUE(s.wait_until([&] { return s.row_text(s.cursor_row()).substr(0, 18) == "press any key ... "; }));
  EXPECT_EQ(s.cursor_col(), 18);
  EXPECT_TRUE(s.screen_contains(title));
  EXPECT_TRUE(s.screen_contains(c.conv7 ? "Version 7.0 to Version 8" : "Version 5.0 to Version 8"));
  EXPECT_TRUE(s.screen_contains("Keep a copy of your old files"));
  s.send("\x1bOP");
  if (c.conv7) {
    ASSERT_TRUE(s.wait_until([&] { return s.row_text(s.cursor_row()).substr(0, 15) == "to version 8:  "; }));
    EXPECT_EQ(s.cursor_col(), 15);
    EXPECT_TRUE(s.screen_contains("Enter Account you wish to convert(ex Robin)"));
    EXPECT_TRUE(s.screen_contains("in the current working directory."));
    s.send("robin\r");
  }
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 0);
  EXPECT_EQ(s.output().find('\x1b'), std::string::npos);
  const std::string closing = c.conv7 ? kClosing7 : kClosing5;
  if (c.to_file) {
    const std::string out = read("out.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.substr(0, closing.size()), closing);
    EXPECT_EQ(out.find(title), std::string::npos);
  } else {
    EXPECT_TRUE(s.screen_contains("your favorite text editor."));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PromptPlainMode,
                         ::testing::Values(PlainCase{"conv7 TERM=dumb", true, false},
                                           PlainCase{"conv7 stdout to a file", true, true},
                                           PlainCase{"conv5 TERM=dumb", false, false},
                                           PlainCase{"conv5 stdout to a file", false, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace convtest
