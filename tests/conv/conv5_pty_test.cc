// conv5 in a pseudo-terminal: its title window, and the key prompt that
// stays on the grey screen while the conversion runs.
#include <sys/stat.h>

#include <string>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using pty_harness::Session;

class Conv5Screen : public ConvTest {
 protected:
  Session start() {
    pty_harness::Options o;
    o.cwd = dir_;
    return Session({CONV5_PATH}, o);
  }
};

TEST_F(Conv5Screen, TitleWindowThenClosingText) {
  make_bonds("pellin.dat", "pellin.idx", {{"K123456789E", "25", "75", "7"}},
             convert::kBondRec5);
  Session s = start();
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  EXPECT_EQ(s.cell(3, 20).ch, U'\u2554');
  EXPECT_EQ(s.cell(23, 59).ch, U'\u255d');
  EXPECT_EQ(s.cell(3, 40).ch, U'\u2550');
  EXPECT_EQ(s.cell(12, 20).ch, U'\u2551');
  EXPECT_TRUE(box_has_attr(s, 3, 20, 3, 59, 0x13));
  EXPECT_TRUE(box_has_attr(s, 4, 21, 22, 58, 0x1F));
  EXPECT_EQ(text_at(s, 6, 27, 25), "Pellin Conversion Utility");
  EXPECT_EQ(text_at(s, 10, 28, 24), "Version 5.0 to Version 8");
  EXPECT_TRUE(box_has_attr(s, 4, 60, 23, 61, 0x00));
  EXPECT_TRUE(box_has_attr(s, 24, 22, 24, 61, 0x00));
  EXPECT_TRUE(has_attr(s, 24, 21, 0x70));
  EXPECT_TRUE(has_attr(s, 2, 20, 0x70));
  EXPECT_EQ(text_at(s, 25, 61, 17), "press any key ...");
  EXPECT_TRUE(box_has_attr(s, 25, 61, 25, 77, 0x70));

  s.send("\x1b[15~");  // F5: consumed whole
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 0);
  EXPECT_TRUE(s.screen_contains("You must either go back to an old version of Pellin"));
  EXPECT_TRUE(s.screen_contains("your favorite text editor."));
  EXPECT_FALSE(s.screen_contains("press any key"));
  EXPECT_EQ(lines_of(read("convert.asc")),
            (std::vector<std::string>{"K123456789E   E 25      07 75   "}));
}

// A run stopped right after the title window shows the screen the
// conversion runs on: grey, the window gone, the prompt still there.
TEST_F(Conv5Screen, PromptStaysAfterTheWindowCloses) {
  make_bonds("pellin.dat", "pellin.idx", {}, convert::kBondRec5);
  ASSERT_EQ(::mkdir(path("psort.dat").c_str(), 0755), 0);
  Session s = start();
  ASSERT_TRUE(s.wait_for_text("press any key ..."));
  s.send(" ");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 1);
  EXPECT_TRUE(s.screen_contains("Cannot create psort.dat: Is a directory"));
  EXPECT_FALSE(s.screen_contains("Pellin Conversion Utility"));
  // Leaving the terminal, the kit may scroll the screen up a line to put
  // the shell's prompt below it.
  int shift = text_at(s, 24, 61, 17) == "press any key ..." ? 1 : 0;
  EXPECT_EQ(text_at(s, 25 - shift, 61, 17), "press any key ...");
  EXPECT_TRUE(box_has_attr(s, 25 - shift, 61, 25 - shift, 77, 0x70));
  EXPECT_TRUE(box_has_attr(s, 3 - shift, 20, 24 - shift, 61, 0x70));
}

TEST_F(Conv5Screen, UnopenableDataFileShowsNoWindow) {
  ASSERT_EQ(::mkdir(path("pellin.dat").c_str(), 0755), 0);
  Session s = start();
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 1);
  EXPECT_TRUE(s.screen_contains("Unable to open bondfile"));
  EXPECT_FALSE(s.screen_contains("Pellin Conversion Utility"));
  EXPECT_FALSE(s.screen_contains("press any key"));
}

}  // namespace
}  // namespace convtest
