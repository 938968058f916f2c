// The shell as scripts drive it: the built binary reads a script on its
// standard input and its whole output is compared.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "btree/check.h"
#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"
#include "tools/bptool/shell.h"

namespace {

using testutil::BlockSpec;
using testutil::block_pos;
using testutil::run_bptool;

// Scripts are run against fresh files in a scratch directory, and the output, exit code and files
// left behind are compared with what is expected. A table of fixed scripts covers the answers to
// single commands, and a long generated script checks the shape and number of the answers as well
// as the structure of the files. Most tests hand the whole script to a child process; the one that
// must act between two commands calls the shell's execute directly. File names are relative, so
// every test depends on this fixture for its current directory, and the table test also empties
// that directory between rows.
class Shell : public testutil::ScratchDir {};

// Rows fill these fields by position, so a new field belongs at the end with a default. A row that
// stops after expected demands exit code 0 and nothing on standard error.
struct Case {
  const char* name;
  std::string script, expected;
  int exit_code = 0;
  // Runs in the scratch directory before the shell starts, for files the script itself cannot
  // make.
  std::function<void()> setup = nullptr;
  std::string err = "";
};

// Root "M" over leaves A..F and N..R: "M" is an interior entry.
void two_leaf_file() {
  BlockSpec left, right;
  // The record pointer is the distance from 'A', so A to F carry 0 to 5 and N to R carry 13 to 17.
  // The walk in the table relies on these numbers.
  for (char c = 'A'; c <= 'F'; ++c) left.entries.push_back({std::string(1, c), c - 'A'});
  for (char c = 'N'; c <= 'R'; ++c) right.entries.push_back({std::string(1, c), c - 'A'});
  // M's third value is the position of the right leaf. The table expects 2054 there when M is
  // found, where leaf entries show -1; after the deletion the walk goes from F straight to N.
  BlockSpec root{block_pos(0), {{"M", 5, block_pos(1)}}};
  testutil::write_index("h.idx", root, {left, right}, -1, 2);
}

// One byte over the 99 a key may have. It must stay defined above kCases, which copies it into a
// script during static initialization, and that runs in order of definition.
const std::string kLongKey(100, 'k');

// An entry prints as result, record pointer, a third number that is -1 in a leaf, and key. In
// "walk", the second add of b answers 0 because DUP is 0; first prints only 1, and the next after
// it gives a. Two nexts past the end both give -2, yet a single prev then gives c. In "search",
// locate b finds no b and answers "0 3 -1 c", the following key, and exact c 99 still finds c with
// 3, since the record pointer does not count without duplicates. In "duplicates" it does, and
// equal keys come newest first: 30, 20, 10.
const Case kCases[] = {
    {"walk",
     "make t.idx 0\nadd b 2\nadd a 1\nadd c 3\nadd b 9\nfirst\nnext\nnext\nnext\nnext\nnext\nprev\nprev\n"
     "last\nprev\nfirst\nprev\nnext\nflush\nclose\nopen t.idx 0\nnext\n",
     "1\n1\n1\n1\n0\n1\n1 1 -1 a\n1 2 -1 b\n1 3 -1 c\n-2\n-2\n1 3 -1 c\n1 2 -1 b\n"
     "1\n1 3 -1 c\n1\n-2\n1 1 -1 a\nok\n1\n1\n1 1 -1 a\n"},
    {"search",
     "make t.idx 0\nfind a\nlocate a\nexact a 1\nadd c 3\nadd a 1\nadd e 5\nadd a\\x20b 7\n"
     "find c\nfind b\nlocate b\nlocate a\nnext\nlocate f\nexact c 99\nexact d 3\n"
     "del d 0\ndel c 99\nfind c\nadd \"\" 0\nfirst\nnext\n",
     "1\n0\n-2\n0\n1\n1\n1\n1\n"
     "1 3 -1 c\n0\n0 3 -1 c\n1 1 -1 a\n1 7 -1 a\\x20b\n-2\n1 3 -1 c\n0\n"
     "0\n1 3 -1 c\n0\n1\n1\n1 0 -1 \"\"\n"},
    {"duplicates",
     "make d.idx 1\nadd k 10\nadd k 20\nadd k 30\nadd j 1\nfirst\nnext\nnext\nnext\nnext\nnext\n"
     "find k\nexact k 10\nnext\nexact k 40\ndel k 40\ndel k 20\nfirst\nnext\nnext\nnext\nnext\n",
     "1\n1\n1\n1\n1\n1\n1 1 -1 j\n1 30 -1 k\n1 20 -1 k\n1 10 -1 k\n-2\n"
     "1 30 -1 k\n1 10 -1 k\n-2\n0\n0\n1 20 -1 k\n1\n1 1 -1 j\n1 30 -1 k\n1 10 -1 k\n-2\n"},
    {"descriptors",
     "next\nmake a.idx 0\nadd x 1\nuse 1\nnext\nmake b.idx 0\nadd y 2\nfirst\nuse 0\nfirst\nnext\n"
     "use 1\nnext\nfind x\nuse 0\nclose\nnext\nuse 7\nopen a.idx 0\nnext\n",
     "error: no index open on descriptor 0\n1\n1\nok\nerror: no index open on descriptor 1\n1\n1\n1\nok\n1\n1 1 -1 x\n"
     "ok\n1 2 -1 y\n0\nok\n1\nerror: no index open on descriptor 0\nok\n1\n1 1 -1 x\n"},
    {"malformed lines change nothing",
     "make t.idx 0\nadd a 1\nfrob\nADD b 2\n\x01zap\nadd b\nadd b 2 3\nfirst x\nadd  b 2\nadd b 2 \n add b 2\n"
     "add b x\nadd b 2147483648\nadd b 2\r\nadd b\\x 2\nadd b\"c 2\nadd " + kLongKey + " 2\nadd b\\x00 2\n"
     "del a x\nuse 8\nuse -1\nuse 01\nmake t.idx 0\nuse 1\nopen t.idx 0\nmake t.idx 1\nmake u.idx 2\n"
     "use 0\nfirst\nnext\nnext\n",
     "1\n1\nerror: unknown command frob\nerror: unknown command ADD\nerror: unknown command \\x01zap\n"
     "error: usage: add KEY RECPTR\nerror: usage: add KEY RECPTR\nerror: usage: first\n"
     "error: words must be separated by single blanks\nerror: words must be separated by single blanks\n"
     "error: words must be separated by single blanks\n"
     "error: RECPTR must be a signed decimal 32-bit integer\nerror: RECPTR must be a signed decimal 32-bit integer\n"
     "error: RECPTR must be a signed decimal 32-bit integer\nerror: bad escape in key (want \\xHH)\n"
     "error: byte 0x22 in key must be written \\x22\nerror: key longer than 99 bytes\nerror: key holds a NUL byte\n"
     "error: RECPTR must be a signed decimal 32-bit integer\nerror: descriptor must be 0 to 7\n"
     "error: descriptor must be 0 to 7\nerror: descriptor must be 0 to 7\n"
     "error: descriptor 0 already has an index open\nok\nerror: file already open on descriptor 0\n"
     "error: file already open on descriptor 0\nerror: DUP must be 0 or 1\n"
     "ok\n1\n1 1 -1 a\n-2\n"},
    {"make over an existing file asks for --force, which empties it",
     "make t.idx 0\nadd a 1\nclose\nmake t.idx 0\nmake --force t.idx 0\nfirst\nnext\nmake --force\n",
     "1\n1\n1\nerror: t.idx exists; make --force t.idx 0 empties it\n1\n1\n-2\n"
     "error: usage: make [--force] FILE DUP\n"},
    {"blank and comment lines print nothing",
     "# a comment\n\n   \n#add a 1\nmake t.idx 0\n\nnext\n# last line without its newline\nlast",
     "1\n-2\n1\n"},
    {"an interior entry deleted comes back with its child",
     "open h.idx 0\nfind M\ndel M 0\nfind M\nfirst\nnext\nnext\nnext\nnext\nnext\nnext\nnext\nnext\nnext\nnext\nnext\nnext\n",
     "1\n1 5 2054 M\n1 5 2054 M\n0\n1\n1 0 -1 A\n1 1 -1 B\n1 2 -1 C\n1 3 -1 D\n1 4 -1 E\n1 5 -1 F\n"
     "1 13 -1 N\n1 14 -1 O\n1 15 -1 P\n1 16 -1 Q\n1 17 -1 R\n-2\n",
     0, two_leaf_file},
    {"help names every command; quit writes back and ends, the rest is not read",
     "help\nhelp x\nmake t.idx 0\nadd a 1\nquit\nadd b 2\nfrob\n",
     "commands: use N, make [--force] FILE DUP, open FILE DUP, close, flush, first, last, next, prev, find KEY, "
     "locate KEY, exact KEY RECPTR, add KEY RECPTR, del KEY RECPTR, help, quit (see bptool(1))\n"
     "error: usage: help\n1\n1\nok\n"},
    {"quit after a quit-like word",
     "quit now\nQUIT\nquit\n", "error: usage: quit\nerror: unknown command QUIT\nok\n"},
    {"a mistyped name to open is an error line and changes nothing",
     "make t.idx 0\nuse 1\nopen tpyo.idx 0\nuse 0\nadd a 1\n",
     "1\nok\nerror: tpyo.idx: no such index\nok\n1\n"},
    {"the library's stop ends the shell; each index is as at its last flush, and said so",
     "make t.idx 0\nadd a 1\nflush\nadd b 2\nuse 1\nopen bad.idx 0\nnext\n",
     "1\n1\nok\n1\nok\n\n  ERROR WHILE READING FILE - Record Number 0\n", 1,
     [] { testutil::write_file("bad.idx", {'j', 'u', 'n', 'k'}); },
     "bptool: t.idx: left as it was when last flushed or opened; the changes since are in no file\n"},
};

TEST_F(Shell, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    testutil::ToolResult r = run_bptool({"shell"}, c.script);
    // These are EXPECTs so that a failing row still reaches the cleanup below and the later rows
    // still run.
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    // Many rows make t.idx, and make without --force answers an error when the file exists.
    for (const auto& f : std::filesystem::directory_iterator("."))  // nothing carries over
      std::filesystem::remove_all(f.path());
  }
}

// FILE is an existing index: a typo makes nothing; --create makes it when
// missing (and opens it when there).
TEST_F(Shell, FileArgumentIsOpenedOrMadeOnlyWithCreateAndKeptOnEnd) {
  // The add must not run either: standard output stays empty and the reason goes to standard
  // error.
  auto r = run_bptool({"shell", "s.idx"}, "add b 2\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bptool: s.idx: no such index (bptool shell --create s.idx makes one)\n");
  EXPECT_FALSE(std::filesystem::exists("s.idx"));
  r = run_bptool({"shell", "--create", "s.idx"}, "add b 2\nadd a 1\n");
  EXPECT_EQ(r.out, "1\n1\n");
  // The end of input closed the index, so a second run sees the entries.
  r = run_bptool({"shell", "s.idx"}, "next\nnext\nnext\nadd a 3\n");
  // A freshly opened index stands before its first entry, so next needs no first. The add answers
  // 0 because a is already there and this run was started without --dup.
  EXPECT_EQ(r.out, "1 1 -1 a\n1 2 -1 b\n-2\n0\n");
  // The same file takes a second a once --dup is given, and the newer entry, 3, comes before 1.
  r = run_bptool({"shell", "--dup", "s.idx"}, "add a 3\nfirst\nnext\nnext\n");
  EXPECT_EQ(r.out, "1\n1\n1 3 -1 a\n1 1 -1 a\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(btree::check_file("s.idx").ok());
}

// Random lines, half of them well formed and the rest near misses: one
// result line each, never a crash, and the files left behind are sound.
TEST_F(Shell, AnyLineGivesOneResultLine) {
  // The seed is fixed so that a failure can be repeated with the same build.
  std::mt19937 rng(4);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  struct Cmd {
    const char* name;
    int args;  // 0, 1 (KEY), 2 (KEY RECPTR)
  };
  // Repeated rows are weights: add has 3 chances in 14 and del 2, so the indexes grow while
  // entries are also taken out. zap is no command and gives an error line.
  const Cmd commands[] = {{"flush", 0}, {"first", 0}, {"last", 0}, {"next", 0},
                          {"prev", 0},  {"find", 1},  {"locate", 1}, {"exact", 2}, {"add", 2},
                          {"add", 2},   {"add", 2},   {"del", 2},    {"del", 2},   {"zap", 1}};
  // Half the keys are one of a to d, so that adds collide and deletions hit. The others have 61 to
  // 99 bytes, up to the longest allowed, so that few fit in a block and the tree gains levels.
  auto key = [&]() -> std::string {
    if (pick(2)) return std::string(1, static_cast<char>('a' + pick(4)));
    return std::string(60 + pick(39), 'k') + static_cast<char>('a' + pick(26));
  };
  auto junk = [&]() -> std::string {
    switch (pick(5)) {
      // Widened before multiplying, so the product can reach 12884901885 without wrapping. About
      // five in six of these are too large for a record pointer.
      case 0: return std::to_string(static_cast<std::int64_t>(rng()) * 3);
      // Mixes good escapes such as \xfa with bad hex such as \xg0 and the forbidden \x00.
      case 1: return "\\x" + std::string(1, "0fgF"[pick(4)]) + std::string(1, "0a9"[pick(3)]);
      case 2: return std::string(100 + pick(3), 'k');
      // Nothing after the blank that the caller adds, so the line ends in a blank, which the shell
      // refuses.
      case 3: return "";
      default: {
        std::string s;
        for (std::size_t n = 1 + pick(8); n > 0; --n) s += static_cast<char>(rng() % 256);
        return s;
      }
    }
  };
  std::string script = "make a.idx 0\nuse 1\nmake b.idx 1\n";
  // Counts the three lines already in the script; from here on it must rise once for each line
  // appended.
  int commands_given = 3;
  for (int i = 0; i < 6000; ++i) {
    std::string line;
    if (pick(40) == 0) {
      // One time in five this picks descriptor 2, which starts with no index open.
      line = "use " + std::to_string(pick(5) ? pick(2) : 2);
    } else if (pick(80) == 0) {
      line = "close";
    } else if (pick(40) == 0) {
      // The make here lacks --force, so it cannot empty an index built up so far.
      line = std::string(pick(20) ? "open" : "make") + (pick(2) ? " a.idx " : " b.idx ") + (pick(2) ? "0" : "1");
    } else {
      const Cmd& c = commands[pick(std::size(commands))];
      line = c.name;
      if (c.args >= 1) line += ' ' + key();
      if (c.args == 2) line += ' ' + std::to_string(pick(1000));
      if (pick(3) == 0) {  // spoil it: a word replaced, added or dropped
        // Keys made above hold no blank, so the last blank starts the last word: "add a 5" becomes
        // "add a". Dropping and then adding replaces the word; when neither is picked the line
        // stays well formed.
        std::size_t blank = line.rfind(' ');
        if (pick(2) && blank != std::string::npos) line.resize(blank);
        if (pick(2)) line += ' ' + junk();
      }
    }
    // Random junk may hold a newline, which would split one line into two commands and upset the
    // count.
    std::replace(line.begin(), line.end(), '\n', 'n');
    // The shell prints nothing for blank and comment lines, so they must not be counted.
    if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#') continue;
    script += line + '\n';
    ++commands_given;
  }
  auto r = run_bptool({"shell"}, script);
  // Stops here on failure, since the checks below need a complete run, and shows only the last
  // 2000 characters of output.
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), commands_given);
  std::istringstream lines(r.out);
  int errors = 0;
  for (std::string l; std::getline(lines, l);) {
    errors += l.starts_with("error: ");
    // The form starting "0 " is locate's answer when it lands on a following key.
    EXPECT_TRUE(l == "ok" || l == "0" || l == "1" || l == "-2" || l.starts_with("error: ") ||
                l.starts_with("1 ") || l.starts_with("0 "))
        << l;
  }
  // Both bounds guard the mix itself: enough near misses, and more than 2000 lines that were
  // carried out without an error.
  EXPECT_GT(errors, 1000);
  EXPECT_LT(errors, commands_given - 2000);
  for (const char* f : {"a.idx", "b.idx"}) {
    btree::CheckReport check = btree::check_file(f);
    EXPECT_TRUE(check.ok()) << f << ": " << (check.ok() ? "" : check.problems[0].what);
  }
  // At least one tree must have grown past a single block, or the checks above would prove little.
  EXPECT_GE(btree::check_file("a.idx").stats.levels + btree::check_file("b.idx").stats.levels, 4);
}

}  // namespace

namespace {

#ifndef _WIN32  // Windows does not let a name of an open file be replaced
// An index is worked on through a copy: another file put at its name
// meanwhile is never written over, and closing says the changes are in no
// file.
TEST_F(Shell, ANameReplacedWhileOpenIsSaidAtClose) {
  // Used in-process because the rename has to fall between two commands, while run_bptool takes
  // its whole input beforehand.
  bptool::Shell shell;
  EXPECT_EQ(shell.execute("make t.idx 0"), "1");
  EXPECT_EQ(shell.execute("add a 1"), "1");
  testutil::write_file("other", {'x'});
  std::filesystem::rename("other", "t.idx");
  EXPECT_EQ(shell.execute("close"),
            "error: t.idx: another file was put at this name while it was open; t.idx is left as it was, "
            "without the changes since it was opened or last flushed");
  EXPECT_EQ(testutil::read_file("t.idx"), std::vector<unsigned char>{'x'});
  // The loss still counts after close has reported it.
  EXPECT_FALSE(shell.close_all());
}
#endif

}  // namespace

namespace {

#ifndef _WIN32  // links, FIFOs and ulimit as POSIX has them
// An index the shell cannot work on safely is not opened, with the reason,
// and the file is as it was: a name that is a link (the lock would be on
// the link's folder, not the file's), a FIFO, a folder, and a folder with
// no room for the working copy.
TEST_F(Shell, AnIndexItCannotCopyOrThatIsALinkIsNotOpened) {
  std::filesystem::create_directories("A");
  std::filesystem::create_directories("B");
  ASSERT_EQ(run_bptool({"shell", "--create", "A/BIG.idx"}, "add K 0\n").exit_code, 0);
  const std::vector<unsigned char> big = testutil::read_file("A/BIG.idx");
  // The target is resolved from the link's own folder, B, hence the leading "..".
  std::filesystem::create_symlink("../A/BIG.idx", "B/L.idx");
  // A plain open of a FIFO for reading waits for a writer, so this case would hang if the shell
  // opened it that way.
  ASSERT_EQ(::mkfifo("F.idx", 0644), 0);
  // An empty err means that only the start of the message is compared, because the name of the
  // working copy varies.
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a link", {"shell", "B/L.idx"},
       "bptool: B/L.idx: is a symbolic link; not written through (give the name of the file itself)\n"},
      {"a FIFO", {"shell", "F.idx"}, "bptool: F.idx: is a FIFO, not a regular file\n"},
      {"a folder", {"shell", "A"}, "bptool: A: Is a directory\n"},
      {"no room for the copy", {"-c", "ulimit -f 1; exec " BPTOOL_PATH " shell A/BIG.idx"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The limit on file size is set in /bin/sh and kept across exec, so it binds bptool itself,
    // and the exit code seen is bptool's.
    testutil::ToolResult r = c.args[0] == "-c" ? testutil::run_tool("/bin/sh", c.args, "add a 1\n")
                                               : run_bptool(c.args, "add a 1\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) EXPECT_EQ(r.err, c.err);
    else
      EXPECT_EQ(r.err.rfind("bptool: A/BIG.idx: not opened: no room for its working copy beside it (A/.bondconv-tmp.", 0), 0u)
          << r.err;
    EXPECT_EQ(testutil::read_file("A/BIG.idx"), big);
    // BIG.idx must be alone in A: a refused open leaves no working copy behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("A"), std::filesystem::directory_iterator()), 1);
  }
  // Given as itself, the file takes the changes.
  EXPECT_EQ(run_bptool({"shell", "A/BIG.idx"}, "add a 1\n").out, "1\n");
  // The dump shows both the first entry and the new one, with K before a in byte order.
  EXPECT_EQ(run_bptool({"dump", "A/BIG.idx"}).out, "#bptool-dump 1 nodup\n0\tK\n1\ta\n");
}
#endif

}  // namespace
