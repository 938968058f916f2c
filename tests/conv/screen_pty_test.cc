// Both converters in a pseudo-terminal, watched through a terminal
// emulator.  The window kit's tests pin the title window's cells; here the
// whole areas of its colours, the keys that end it and the closing text,
// one table over both programs; then conv7's account window and conv5's
// prompt that stays while it converts.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using pty_harness::Session;

class Screen : public ConvTest {
 protected:
  Session start(const char* program) {
    pty_harness::Options o;
    o.cwd = dir_;
    return Session({program}, o);
  }
};

struct TitleCase {
  const Program* p;
  int top;        // the title window's first row
  int text_attr;  // its inside
  mkbonds::Bond bond;
  const char* line;  // what convert.asc then holds
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.p->name; }

class ScreenTitleWindow : public Screen, public ::testing::WithParamInterface<TitleCase> {};

// A function key ends the title window; whatever answers follow convert
// the account and the closing text stays on the screen, line by line.
TEST_P(ScreenTitleWindow, AreasInTheirColoursThenTheClosingText) {
  const TitleCase& c = GetParam();
  make_account(*c.p, {c.bond});
  Session s = start(c.p->path);
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  const int top = c.top, bottom = c.top + 20;
  EXPECT_TRUE(box_has_attr(s, top, 20, top, 59, 0x13));
  EXPECT_TRUE(box_has_attr(s, bottom, 20, bottom, 59, 0x13));
  EXPECT_TRUE(box_has_attr(s, top, 20, bottom, 20, 0x13));
  EXPECT_TRUE(box_has_attr(s, top, 59, bottom, 59, 0x13));
  EXPECT_TRUE(box_has_attr(s, top + 1, 21, bottom - 1, 58, c.text_attr));
  // The shadow: two columns right, one row below.
  EXPECT_TRUE(box_has_attr(s, top + 1, 60, bottom, 61, 0x00));
  EXPECT_TRUE(box_has_attr(s, bottom + 1, 22, bottom + 1, 61, 0x00));
  EXPECT_TRUE(box_has_attr(s, 25, 61, 25, 77, 0x70));

  // F5, consumed whole; then the answers after the key, Enter for each line.
  std::string keys = "\x1b[15~" + std::string(c.p->answers).substr(1);
  for (char& ch : keys)
    if (ch == '\n') ch = '\r';
  s.send(keys);
  ASSERT_TRUE(s.wait_exit());
  EXPECT_TRUE(s.exit_status().exited);
  EXPECT_EQ(s.exit_status().code, 0);
  std::istringstream closing(*c.p->closing);
  for (std::string line; std::getline(closing, line);)
    if (!line.empty()) {
      EXPECT_TRUE(s.screen_contains(line)) << line;
    }
  EXPECT_FALSE(s.screen_contains("press any key"));
  EXPECT_EQ(lines_of(read("convert.asc")), (std::vector<std::string>{c.line}));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ScreenTitleWindow,
    ::testing::Values(TitleCase{&kConv7, 2, 0x1E, {"C100200300", "100", "89", "5"},
                                "C100200300    EE 100     05 89   "},
                      TitleCase{&kConv5, 3, 0x1F, {"K123456789E", "25", "75", "7"},
                                "K123456789E   E 25      07 75   "}),
    [](const auto& info) { return std::string(info.param.p->name); });

// On the screens a loss is said above the closing text, and the run ends
// with status 1 with the bonds that could be read written.
TEST_F(Screen, ALossIsShownAboveTheClosingText) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    make_account(p, {{"A1", "25", "80", "1"}, {"A2", "25", "80", "2"}, {"A3", "25", "80", "3"}});
    ASSERT_EQ(::truncate(path(p.dat).c_str(), 2 * p.layout->length + 5), 0);
    Session s = start(p.path);
    ASSERT_TRUE(s.wait_for_text("press any key ..."));
    std::string keys = " " + std::string(p.answers).substr(1);
    for (char& ch : keys)
      if (ch == '\n') ch = '\r';
    s.send(keys);
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status().code, 1);
    const std::string loss = std::string("1 bond could not be read: ") + p.dat + " is cut short.";
    int loss_row = 0, closing_row = 0;
    for (int row = 1; row <= 25; ++row) {
      if (s.row_text(row).find(loss) != std::string::npos) loss_row = row;
      if (s.row_text(row).find("The convert.asc file has now been created.") != std::string::npos) closing_row = row;
    }
    EXPECT_GT(loss_row, 0) << loss;
    EXPECT_GT(closing_row, loss_row);
    EXPECT_EQ(lines_of(read("convert.asc")).size(), 2u);
  }
}

// A long message on the screens is broken between words, never at the
// edge in the middle of one: the advice for a cut index is read whole.
TEST_F(Screen, LongMessagesBreakBetweenWords) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    make_account(p, {{"A1", "25", "80", "1"}});
    ASSERT_EQ(::truncate(path(p.idx).c_str(), 700), 0);
    Session s = start(p.path);
    if (p.layout == kConv7.layout) {  // conv5 opens its files before the title
      ASSERT_TRUE(s.wait_for_text("press any key ..."));
      s.send(" robin\r");
    }
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status().code, 1);
    std::string text;  // the message's rows, joined where they were broken
    for (int row = 1; row <= 25; ++row) {
      std::string line = s.row_text(row);
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) continue;
      EXPECT_LT(line.size(), 80u) << line;  // never up to the edge
      const bool command = line.starts_with("    ");
      text += (line.starts_with("  ") && !command && !text.empty() ? line.substr(1) : "\n" + line);
    }
    // The words are broken; the commands after them stay whole, each on
    // a row of its own.
    EXPECT_NE(text.find("get the bonds back with these commands"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    bptool recover " + std::string(p.idx) + " -o "), std::string::npos) << text;
  }
}

// ---- conv7: the account window ----

// The border of a window in 0x13 on the ring of rows r1-r2, columns c1-c2.
void expect_double_border(const Session& s, int r1, int c1, int r2, int c2) {
  EXPECT_EQ(s.cell(r1, c1).ch, U'\u2554');
  EXPECT_EQ(s.cell(r1, c2).ch, U'\u2557');
  EXPECT_EQ(s.cell(r2, c1).ch, U'\u255a');
  EXPECT_EQ(s.cell(r2, c2).ch, U'\u255d');
  EXPECT_EQ(s.cell(r1, c1 + 1).ch, U'\u2550');
  EXPECT_EQ(s.cell(r2, c2 - 1).ch, U'\u2550');
  EXPECT_EQ(s.cell(r1 + 1, c1).ch, U'\u2551');
  EXPECT_EQ(s.cell(r2 - 1, c2).ch, U'\u2551');
  EXPECT_TRUE(has_attr(s, r1, c1, 0x13));
  EXPECT_TRUE(has_attr(s, r2, c2, 0x13));
}

TEST_F(Screen, Conv7AccountWindowAndTheTypedName) {
  make_bonds("ROBIN.dat", "ROBIN.idx", {{"C100200300", "100", "89", "5"}}, convert::kBondRec);
  Session s = start(CONV7_PATH);
  ASSERT_TRUE(s.wait_for_text("press any key ..."));

  // A function key ends the title window; the prompt line is cleared.
  s.send("\x1bOP");
  ASSERT_TRUE(s.wait_for_text("Enter Accounts"));
  ASSERT_TRUE(s.wait_for_text("in the current working directory."));
  EXPECT_EQ(s.text(25, 61, 17), std::string(17, ' '));
  EXPECT_TRUE(box_has_attr(s, 25, 61, 25, 77, 0x70));
  EXPECT_EQ(s.text(5, 27, 26).find("Norvane"), std::string::npos);

  // Account window, rows 5-17, columns 15-69.
  expect_double_border(s, 5, 15, 17, 69);
  EXPECT_EQ(s.text(5, 34, 16), " Enter Accounts ");
  EXPECT_TRUE(box_has_attr(s, 5, 34, 5, 49, 0x1E));
  EXPECT_TRUE(box_has_attr(s, 6, 16, 16, 68, 0x1E));
  const struct {
    int row;
    const char* text;
  } lines[] = {
      {7, "Enter Account you wish to convert(ex Robin)"},
      {8, "to version 8: "},
      {11, "Don't use any extensions (ex .dat) in your file"},
      {12, "because Norvane will add it.  Your account name"},
      {13, "can be up to 8 characters.  Enter BONDS if you wish"},
      {14, "to use your data from previous versions of Norvane."},
      {15, "Make sure that both your .dat and .idx files are "},
      {16, "in the current working directory. "},
  };
  for (const auto& l : lines)
    EXPECT_EQ(s.text(l.row, 17, static_cast<int>(std::string(l.text).size())), l.text);
  EXPECT_TRUE(has_attr(s, 18, 15, 0x70));  // no shadow this time

  s.send("robin");
  ASSERT_TRUE(s.wait_until([&] { return s.text(8, 31, 5) == "robin"; }));
  EXPECT_TRUE(box_has_attr(s, 8, 31, 8, 35, 0x1E));
  s.send("\r");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_TRUE(s.exit_status().exited);
  EXPECT_EQ(s.exit_status().code, 0);
  EXPECT_FALSE(s.screen_contains("Enter Accounts"));
  EXPECT_EQ(lines_of(read("convert.asc")),
            (std::vector<std::string>{"C100200300    EE 100     05 89   "}));
}

// A missing account keeps the old text on the screen, then stops with
// status 1 and the plain line naming the file looked for.
TEST_F(Screen, Conv7MissingAccountShowsTheOldTextAndStops) {
  Session s = start(CONV7_PATH);
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  s.send(" ");
  ASSERT_TRUE(s.wait_for_text("Enter Accounts"));
  s.send("nodir/x\r");
  ASSERT_TRUE(s.wait_for_text("Be sure not to put on the extension."));
  EXPECT_EQ(s.text(4, 27, 28), "Unable to open up this file.");
  EXPECT_EQ(s.text(5, 23, 36), "Be sure not to put on the extension.");
  EXPECT_TRUE(box_has_attr(s, 4, 27, 5, 58, 0x70));
  EXPECT_FALSE(s.screen_contains("Enter Accounts"));
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  EXPECT_EQ(s.text(25, 61, 17), "press any key ...");
  s.send("q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 1);
  EXPECT_TRUE(s.screen_contains("conv7: NODIR/X.dat: No such file or directory"));
  EXPECT_FALSE(s.screen_contains("Unable to open"));
  EXPECT_FALSE(s.screen_contains("convert.asc"));
  EXPECT_FALSE(exists("convert.asc"));
}

// ---- conv5: the prompt under the window ----

// A run stopped right after the title window shows the screen the
// conversion runs on: grey, the window gone, the prompt still there.
TEST_F(Screen, Conv5PromptStaysAfterTheWindowCloses) {
  make_bonds("pellin.dat", "pellin.idx", {}, convert::kBondRec5);
  ASSERT_EQ(::mkdir(path("psort.dat").c_str(), 0755), 0);
  Session s = start(CONV5_PATH);
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  s.send(" ");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 1);
  EXPECT_TRUE(s.screen_contains("Cannot create psort.dat: Is a directory"));
  EXPECT_FALSE(s.screen_contains("Pellin Conversion Utility"));
  // Leaving the terminal, the kit may scroll the screen up a line to put
  // the shell's prompt below it.
  int shift = s.text(24, 61, 17) == "press any key ..." ? 1 : 0;
  EXPECT_EQ(s.text(25 - shift, 61, 17), "press any key ...");
  EXPECT_TRUE(box_has_attr(s, 25 - shift, 61, 25 - shift, 77, 0x70));
  EXPECT_TRUE(box_has_attr(s, 3 - shift, 20, 24 - shift, 61, 0x70));
}

TEST_F(Screen, Conv5UnopenableDataFileShowsNoWindow) {
  ASSERT_EQ(::mkdir(path("pellin.dat").c_str(), 0755), 0);
  Session s = start(CONV5_PATH);
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 1);
  EXPECT_TRUE(s.screen_contains("Unable to open bondfile"));
  EXPECT_FALSE(s.screen_contains("Pellin Conversion Utility"));
  EXPECT_FALSE(s.screen_contains("press any key"));
}

}  // namespace
}  // namespace convtest
