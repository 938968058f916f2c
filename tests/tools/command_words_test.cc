// The words every program reads alike: the ways of asking for help (each
// program, each word, on each system), the tools' help and version against
// whatever else the line holds, and a path that cmd's quoting ran into the
// next argument.
#include <filesystem>
#include <string>
#include <vector>

#include "bondconv/version.h"

#include "program/command_words.h"
#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"

namespace {

using platform::PathStyle;

// The programs run in a scratch folder of their own.
class CommandWords : public testutil::ScratchDir {};

TEST_F(CommandWords, HelpWordsOfEachSystem) {
  const struct {
    const char* word;
    bool posix, windows;
  } cases[] = {
      {"--help", true, true}, {"/?", true, true},    {"/h", false, true},     {"/H", false, true},
      {"/help", false, true}, {"/HELP", false, true}, {"/helpx", false, false}, {"-h", false, false},
      {"help", false, false}, {"/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program::asks_for_help(c.word, PathStyle::posix), c.posix) << c.word;
    EXPECT_EQ(program::asks_for_help(c.word, PathStyle::windows), c.windows) << c.word;
  }
}

TEST_F(CommandWords, AQuoteInAWindowsPathSaysHowToEndIt) {
  const std::string joined = "C:\\My Bonds\\old files\" ROBIN";
  EXPECT_NE(program::quote_in_path(joined, PathStyle::windows).find("end the name without it: \"C:\\My Bonds\\old files\""),
            std::string::npos)
      << program::quote_in_path(joined, PathStyle::windows);
  EXPECT_NE(program::quote_in_path("C:\\\" ROBIN", PathStyle::windows).find("without it: \"C:\\\""), std::string::npos);
  EXPECT_EQ(program::quote_in_path("C:\\My Bonds\\old files", PathStyle::windows), "");
  EXPECT_EQ(program::quote_in_path(joined, PathStyle::posix), "");  // a POSIX name may hold one
}

// Each program, asked in each of the system's words, prints its help on
// standard output and exits 0; on POSIX "/h" is a path, not a word.
TEST_F(CommandWords, EveryProgramTakesTheHelpWords) {
  const struct {
    const char* path;
    const char* starts;
  } programs[] = {{CONV7_PATH, "Usage: conv7"}, {CONV5_PATH, "Usage: conv5"},
                  {BPTOOL_PATH, "usage: bptool"}, {MKBONDS_PATH, "usage: mkbonds"}};
  for (const auto& p : programs)
    for (const char* word : {"--help", "/?", "/h", "/help", "/HELP"}) {
      SCOPED_TRACE(std::string(p.path) + " " + word);
      const testutil::ToolResult r = testutil::run_tool(p.path, {word});
      if (program::asks_for_help(word)) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(p.starts, 0), 0u) << r.out;
      } else {
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(r.out.find("sage:"), std::string::npos);
      }
    }
}

// Both tools read a line asking for help or the version alike: a help
// word anywhere answers with the help, before the version; --version
// anywhere before a "--" answers with the version, whatever else the line
// holds; after "--" it is a name.  Either answer is the only output, with
// status 0, and nothing is made; a line that asks neither is judged as
// usual (here: a usage error, status 2).  CMD stands for a command line
// the tool would run.
TEST_F(CommandWords, TheToolsAnswerHelpAndVersionFirst) {
  enum Answer { kHelp, kVersion, kUsageError };
  const struct {
    const char* path;
    const char* name;
    std::vector<std::string> command;
  } tools[] = {{BPTOOL_PATH, "bptool", {"stats", "none.idx"}}, {MKBONDS_PATH, "mkbonds", {"v7", "NONE"}}};
  const struct {
    std::vector<std::string> words;
    Answer answer;
  } cases[] = {
      {{"--help"}, kHelp},
      {{"/?"}, kHelp},
      {{"--version"}, kVersion},
      {{"--help", "--version"}, kHelp},
      {{"--version", "--help"}, kHelp},
      {{"--version", "/?"}, kHelp},
      {{"CMD", "--help"}, kHelp},
      {{"--frob", "--help"}, kHelp},
      {{"--", "--help"}, kHelp},
      {{"CMD", "--version"}, kVersion},
      {{"--version", "CMD"}, kVersion},
      {{"--version", "extra", "words"}, kVersion},
      {{"--frob", "--version"}, kVersion},
      {{"--version", "--frob"}, kVersion},
      {{"--", "--version"}, kUsageError},
      {{"--version=1"}, kUsageError},
      {{"--help=1"}, kUsageError},
      {{"-version"}, kUsageError},
  };
  for (const auto& t : tools)
    for (const auto& c : cases) {
      std::vector<std::string> args;
      for (const std::string& w : c.words)
        if (w == "CMD") args.insert(args.end(), t.command.begin(), t.command.end());
        else args.push_back(w);
      std::string line = t.name;
      for (const std::string& a : args) line += " " + a;
      SCOPED_TRACE(line);
      const testutil::ToolResult r = testutil::run_tool(t.path, args);
      switch (c.answer) {
        case kHelp:
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_EQ(r.out.rfind(std::string("usage: ") + t.name + " ", 0), 0u) << r.out;
          EXPECT_EQ(r.err, "");
          break;
        case kVersion:
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_EQ(r.out, std::string(t.name) + " (bondconv) " + bondconv::kVersion +
                               "\nLicence: MIT <https://opensource.org/licenses/MIT>\n");
          EXPECT_EQ(r.err, "");
          break;
        case kUsageError:
          EXPECT_EQ(r.exit_code, 2);
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err.rfind(std::string(t.name) + ": ", 0), 0u) << r.err;
          break;
      }
      EXPECT_TRUE(std::filesystem::is_empty(".")) << "something was made";
    }
}

// cmd's way with "C:\My Bonds\" ROBIN: the program gets one argument
// holding the quote and the name after it; on Windows it says what
// happened and touches nothing (status 2).
TEST_F(CommandWords, AFolderRunIntoTheNextArgument) {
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
