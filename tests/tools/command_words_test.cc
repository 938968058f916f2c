// The words every program reads alike: the ways of asking for help (each
// program, each word, on each system), and a path that cmd's quoting ran
// into the next argument.
#include <string>
#include <vector>

#include "convert/command_words.h"
#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"

namespace {

using platform::PathStyle;

TEST(CommandWords, HelpWordsOfEachSystem) {
  const struct {
    const char* word;
    bool posix, windows;
  } cases[] = {
      {"--help", true, true}, {"/?", true, true},    {"/h", false, true},     {"/H", false, true},
      {"/help", false, true}, {"/HELP", false, true}, {"/helpx", false, false}, {"-h", false, false},
      {"help", false, false}, {"/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert::asks_for_help(c.word, PathStyle::posix), c.posix) << c.word;
    EXPECT_EQ(convert::asks_for_help(c.word, PathStyle::windows), c.windows) << c.word;
  }
}

TEST(CommandWords, AQuoteInAWindowsPathSaysHowToEndIt) {
  const std::string joined = "C:\\My Bonds\\old files\" ROBIN";
  EXPECT_NE(convert::quote_in_path(joined, PathStyle::windows).find("end the name without it: \"C:\\My Bonds\\old files\""),
            std::string::npos)
      << convert::quote_in_path(joined, PathStyle::windows);
  EXPECT_NE(convert::quote_in_path("C:\\\" ROBIN", PathStyle::windows).find("without it: \"C:\\\""), std::string::npos);
  EXPECT_EQ(convert::quote_in_path("C:\\My Bonds\\old files", PathStyle::windows), "");
  EXPECT_EQ(convert::quote_in_path(joined, PathStyle::posix), "");  // a POSIX name may hold one
}

// Each program, asked in each of the system's words, prints its help on
// standard output and exits 0; on POSIX "/h" is a path, not a word.
class Programs : public testutil::ScratchDir {};

TEST_F(Programs, EveryProgramTakesTheHelpWords) {
  const struct {
    const char* path;
    const char* starts;
  } programs[] = {{CONV7_PATH, "Usage: conv7"}, {CONV5_PATH, "Usage: conv5"},
                  {BPTOOL_PATH, "usage: bptool"}, {MKBONDS_PATH, "usage: mkbonds"}};
  for (const auto& p : programs)
    for (const char* word : {"--help", "/?", "/h", "/help", "/HELP"}) {
      SCOPED_TRACE(std::string(p.path) + " " + word);
      const testutil::ToolResult r = testutil::run_tool(p.path, {word});
      if (convert::asks_for_help(word)) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(p.starts, 0), 0u) << r.out;
      } else {
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.out.find("sage:"), std::string::npos);
      }
    }
}

// cmd's way with "C:\My Bonds\" ROBIN: the program gets one argument
// holding the quote and the name after it; on Windows it says what
// happened and touches nothing (status 2).
TEST_F(Programs, AFolderRunIntoTheNextArgument) {
  const testutil::ToolResult r = testutil::run_tool(CONV7_PATH, {"-C", "C:\\My Bonds\\old files\" ROBIN"});
  if (platform::kPathStyle == PathStyle::windows) {
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("-C 'C:\\My Bonds\\old files\" ROBIN': no name holds '\"'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("end the name without it: \"C:\\My Bonds\\old files\""), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.exit_code, 1) << r.err;  // a folder of that name is not there
  }
}

}  // namespace
