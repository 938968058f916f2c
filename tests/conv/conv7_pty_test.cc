// conv7 in a pseudo-terminal, watched through a terminal emulator: the
// title window, the account window, the typed name and the closing text.
#include <string>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using pty_harness::Session;

class Conv7Screen : public ConvTest {
 protected:
  Session start() {
    pty_harness::Options o;
    o.cwd = dir_;
    return Session({CONV7_PATH}, o);
  }
};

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

TEST_F(Conv7Screen, TitleAccountPromptAndClosingText) {
  make_bonds("ROBIN.dat", "ROBIN.idx", {{"C100200300", "100", "89", "5"}}, convert::kBondRec);
  Session s = start();
  ASSERT_TRUE(s.wait_for_text("press any key ..."));

  // Title window, rows 2-22, columns 20-59, with its shadow.
  expect_double_border(s, 2, 20, 22, 59);
  EXPECT_TRUE(box_has_attr(s, 3, 21, 21, 58, 0x1E));
  EXPECT_EQ(text_at(s, 5, 27, 26), "Norvane Conversion Utility");
  EXPECT_EQ(text_at(s, 9, 28, 24), "Version 7.0 to Version 8");
  EXPECT_TRUE(box_has_attr(s, 3, 60, 22, 61, 0x00));
  EXPECT_TRUE(box_has_attr(s, 23, 22, 23, 61, 0x00));
  EXPECT_TRUE(has_attr(s, 23, 21, 0x70));
  EXPECT_TRUE(has_attr(s, 2, 60, 0x70));
  EXPECT_EQ(text_at(s, 25, 61, 17), "press any key ...");
  EXPECT_TRUE(box_has_attr(s, 25, 61, 25, 77, 0x70));
  EXPECT_TRUE(has_attr(s, 1, 1, 0x70));

  // A function key is consumed whole: nothing of it reaches the prompt.
  s.send("\x1bOP");
  ASSERT_TRUE(s.wait_for_text("Enter Accounts"));
  ASSERT_TRUE(s.wait_for_text("in the current working directory."));
  EXPECT_EQ(text_at(s, 25, 61, 17), std::string(17, ' '));
  EXPECT_TRUE(box_has_attr(s, 25, 61, 25, 77, 0x70));
  EXPECT_EQ(text_at(s, 5, 27, 26).find("Norvane"), std::string::npos);

  // Account window, rows 5-17, columns 15-69.
  expect_double_border(s, 5, 15, 17, 69);
  EXPECT_EQ(text_at(s, 5, 34, 16), " Enter Accounts ");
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
    EXPECT_EQ(text_at(s, l.row, 17, static_cast<int>(std::string(l.text).size())), l.text);
  EXPECT_TRUE(has_attr(s, 18, 15, 0x70));  // no shadow this time

  s.send("robin");
  ASSERT_TRUE(s.wait_until([&] { return text_at(s, 8, 31, 5) == "robin"; }));
  EXPECT_TRUE(box_has_attr(s, 8, 31, 8, 35, 0x1E));
  s.send("\r");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_TRUE(s.exit_status().exited);
  EXPECT_EQ(s.exit_status().code, 0);
  EXPECT_TRUE(s.screen_contains("The convert.asc file has now been created."));
  EXPECT_TRUE(s.screen_contains("You must either go back to an old version of Norvane"));
  EXPECT_TRUE(s.screen_contains("your favorite text editor."));
  EXPECT_FALSE(s.screen_contains("Enter Accounts"));
  EXPECT_EQ(lines_of(read("convert.asc")),
            (std::vector<std::string>{"C100200300    EE 100     05 89   "}));
}

// A missing account keeps the old text on the screen, then stops with
// status 1 and the plain line naming the file looked for.
TEST_F(Conv7Screen, MissingAccountShowsTheOldTextAndStops) {
  Session s = start();
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  s.send(" ");
  ASSERT_TRUE(s.wait_for_text("Enter Accounts"));
  s.send("nodir/x\r");
  ASSERT_TRUE(s.wait_for_text("Be sure not to put on the extension."));
  EXPECT_EQ(text_at(s, 4, 27, 28), "Unable to open up this file.");
  EXPECT_EQ(text_at(s, 5, 23, 36), "Be sure not to put on the extension.");
  EXPECT_TRUE(box_has_attr(s, 4, 27, 5, 58, 0x70));
  EXPECT_FALSE(s.screen_contains("Enter Accounts"));
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  EXPECT_EQ(text_at(s, 25, 61, 17), "press any key ...");
  s.send("q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 1);
  EXPECT_TRUE(s.screen_contains("conv7: NODIR/X.dat: No such file or directory"));
  EXPECT_FALSE(s.screen_contains("Unable to open"));
  EXPECT_FALSE(s.screen_contains("convert.asc"));
  EXPECT_FALSE(exists("convert.asc"));
}

}  // namespace
}  // namespace convtest
