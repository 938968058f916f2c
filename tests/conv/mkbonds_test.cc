// mkbonds as a program: the files it writes from CSV lines, and what it
// refuses.
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Strings = std::vector<std::string>;

// Runs the mkbonds program on CSV text and checks its exit status, its messages and the bytes it
// leaves in the test folder. Data files are compared byte for byte, while indexes are opened
// through the btree library and flattened to strings, so that order and record offsets are checked
// together. Refused input must end with status 1 and no data file, wrong usage with status 2.
class Mkbonds : public ConvTest {
 protected:
  // Runs mkbonds through the shell; stderr: where its standard error goes.
  pty_harness::PipedRun mkbonds(const std::string& args, const std::string& csv,
                                const char* stderr_to = "&1") {
    // The shell splits args into words, so '' in it passes an empty argument. With the default
    // "&1", error text lands in the run's out along with standard output.
    return pty_harness::run_piped(
        {"/bin/sh", "-c", std::string(MKBONDS_PATH) + " " + args + " 2>" + stderr_to}, csv,
        dir_);
  }
  // key:recptr of every entry in index order.
  Strings entries(const std::string& idx) {
    btree::IX_DESC ix{};
    btree::open_index(path(idx).c_str(), &ix, 1);
    btree::ENTRY e{};
    Strings out;
    // Places the index before its first entry, so the first next_key in the loop returns that
    // entry.
    btree::first_key(&ix);
    while (btree::next_key(&e, &ix) == 1) out.push_back(std::string(e.key) + ":" + std::to_string(e.recptr));
    btree::close_index(&ix);
    return out;
  }
};

TEST_F(Mkbonds, WritesVersion7Account) {
  auto r = mkbonds("v7 ROBIN", "# comment\nc1,100,89,5\r\n\nb2,50,90,12\nc1,25,91,\n");
  EXPECT_EQ(r.status.code, 0) << r.out;
  // The explicit length keeps the embedded NULs: 12 + 6 + 3 + 3 = 24 bytes. The literals are split
  // because "\0" directly followed by "100" would be read as the octal escape \010.
  std::string want = std::string("c1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24) +
                     std::string("b2\0\0\0\0\0\0\0\0\0\0" "50\0\0\0\0" "90\0" "12\0", 24) +
                     std::string("c1\0\0\0\0\0\0\0\0\0\0" "25\0\0\0\0" "91\0" "\0\0\0", 24);
  EXPECT_EQ(read("ROBIN.dat"), want);
  // Upper-case serials; the later duplicate comes first.
  EXPECT_EQ(entries("ROBIN.idx"), (Strings{"B2:24", "C1:48", "C1:0"}));
}

TEST_F(Mkbonds, WritesVersion5File) {
  auto r = mkbonds("v5", "K123456789XY,10000,41,7\n");
  EXPECT_EQ(r.status.code, 0) << r.out;
  EXPECT_EQ(read("pellin.dat"),
            std::string("K123456789XY\0" "10000\0" "41\0" "7\0\0", 25));
  EXPECT_EQ(entries("pellin.idx"), (Strings{"K123456789XY:0"}));
}

TEST_F(Mkbonds, RefusesBadLinesNamingThem) {
  // Blank lines count in the reported number, and 12 characters pass as a v5 serial but not as a
  // v7 one.
  const struct {
    const char* args;
    const char* csv;
    const char* message;
  } cases[] = {
      {"v7 X", "A,1,2,3\nABCDEFGHIJKL,1,2,3\n", "line 2: serial \"ABCDEFGHIJKL\" is longer than 11"},
      {"v5", "ABCDEFGHIJKL,1,2,3\nABCDEFGHIJKLM,1,2,3\n", "line 2: serial"},
      {"v7 X", "A,1000000,2,3\n", "line 1: value"},
      {"v7 X", "A,1,100,3\n", "line 1: year"},
      {"v7 X", "\n\nA,1,2,123\n", "line 3: month"},
      {"v7 X", "A,1,2\n", "line 1: expected serial,value,year,month"},
      {"v7 X", "A,1,2,3,4\n", "line 1: expected serial,value,year,month"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto r = mkbonds(c.args, c.csv);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // Some cases start with a good line, so this also shows that a later bad line leaves no data
    // file behind.
    EXPECT_FALSE(exists("X.dat"));
    EXPECT_FALSE(exists("pellin.dat"));
  }
}

TEST_F(Mkbonds, UsageErrorsAndHelp) {
  for (const char* args : {"", "v6", "v7", "v7 A B", "v5 NAME", "v7 ''"}) {
    SCOPED_TRACE(args);
    auto r = mkbonds(args, "", "/dev/null");
    EXPECT_EQ(r.status.code, 2);
    EXPECT_EQ(r.out, "");  // all of it on standard error
    r = mkbonds(args, "");
    EXPECT_NE(r.out.find("usage: mkbonds v7 NAME"), std::string::npos);
  }
  // With standard error discarded, the help text must come from standard output.
  auto r = mkbonds("--help", "", "/dev/null");
  EXPECT_EQ(r.status.code, 0);
  EXPECT_NE(r.out.find("usage: mkbonds v7 NAME"), std::string::npos);
}

}  // namespace
}  // namespace convtest
