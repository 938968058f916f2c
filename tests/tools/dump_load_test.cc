// dump, load and the command line of bptool, through the built binary.
#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/path.h"
#include "btree/check.h"
#include "safe/lock.h"
#include "tests/btree/util.h"
#include "platform/path.h"
#include "tests/tools/run_tool.h"
#include "tests/tools/sample_index.h"

namespace {

using testutil::run_bptool;

class DumpLoad : public testutil::ScratchDir {};

TEST_F(DumpLoad, DumpWritesRecptrTabKeyInKeyOrder) {
  btree::IX_DESC ix{};
  btree::make_index("d.idx", &ix, 1);
  for (auto [key, rec] : {std::pair{"a b", -1}, {"", 7}, {"\"q\"", 3}, {"a b", 2147483647}}) {
    btree::ENTRY e = testutil::entry(key, rec);
    ASSERT_EQ(btree::add_key(&e, &ix), 1);
  }
  btree::close_index(&ix);
  auto r = run_bptool({"dump", "d.idx"});
  EXPECT_EQ(r.out, "#bptool-dump 1 dup\n7\t\"\"\n3\t\\x22q\\x22\n2147483647\ta\\x20b\n-1\ta\\x20b\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// A cut index: dump stops at the block it cannot read, names its byte
// position and gives the one advice for a damaged index, recover.
TEST_F(DumpLoad, DumpOfACutIndexAdvisesRecover) {
  testutil::write_sample_index("c.idx", 1, 3000, 7);
  std::filesystem::resize_file("c.idx", 1030 + 1024 * 3 + 100);
  auto r = run_bptool({"dump", "c.idx"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("bptool: c.idx: cannot read the index at byte position "), std::string::npos) << r.err;
#ifdef _WIN32
  const std::string tool = "bptool.exe";  // the advice is in cmd's form there, with its folder
#else
  const std::string tool = "bptool";
#endif
  // The commands, each on a line of its own; no data file is beside it.
  EXPECT_NE(r.err.find("; get the bonds back with these commands"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(tool + " recover c.idx -o c-recovered.idx\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(platform::kPathStyle == platform::PathStyle::windows
                           ? "\n    ren c.idx c-damaged.idx\n    ren c-recovered.idx c.idx\n"
                           : "\n    mv -n c.idx c-damaged.idx\n    mv -n c-recovered.idx c.idx\n"),
            std::string::npos)
      << r.err;
  // Beside it, a data file of bond records is its account's: the advice
  // names it with its layout; one of other records is not named.
  std::string bonds;
  for (int i = 0; i < 10; ++i) {
    char rec[24] = {};
    std::snprintf(rec, 12, "C%09d", i);
    std::memcpy(rec + 12, "100", 3);
    std::memcpy(rec + 18, "90", 2);
    std::memcpy(rec + 21, "5", 1);
    bonds.append(rec, sizeof rec);
  }
  for (const auto& [data, named] : {std::pair{bonds, true}, std::pair{std::string(240, 'x'), false}}) {
    testutil::write_file("c.dat", std::vector<unsigned char>(data.begin(), data.end()));
    r = run_bptool({"dump", "c.idx"});
    EXPECT_EQ(r.err.find(" recover c.idx -o c-recovered.idx --v7 --data c.dat\n") != std::string::npos, named)
        << r.err;
  }
}

// dump, load, dump again: the same lines, and a sound file, for every
// kind of index the suite makes and the fuzzers' seed indexes.  load
// takes from the header whether keys may repeat; equal keys keep their
// order.
TEST_F(DumpLoad, DumpLoadDumpIsTheIdentity) {
  std::vector<std::string> files;
  for (int dup : {0, 1})
    for (int steps : {0, 1, 30, 300, 3000}) {
      std::string name = "s" + std::to_string(dup) + "-" + std::to_string(steps) + ".idx";
      testutil::write_sample_index(name, dup, steps, 11 + static_cast<unsigned>(steps + dup));
      files.push_back(name);
    }
  for (const auto& e : std::filesystem::directory_iterator(SOURCE_DIR "/fuzz/corpus/tool_file"))
    files.push_back(e.path().string());
  int with_repeats = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    auto first = run_bptool({"dump", f});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_TRUE(first.out.starts_with("#bptool-dump 1 ")) << first.out.substr(0, 40);
    with_repeats += first.out.starts_with("#bptool-dump 1 dup\n");
    auto load = run_bptool({"load", "b.idx"}, first.out);
    EXPECT_EQ(load.exit_code, 0);
    EXPECT_EQ(load.err, "");
    EXPECT_EQ(load.out, "");
    auto second = run_bptool({"dump", "b.idx"});
    EXPECT_EQ(second.out, first.out);
    EXPECT_TRUE(btree::check_file("b.idx").ok());
  }
  EXPECT_GT(with_repeats, 0);
  EXPECT_GE(btree::check_file("s1-3000.idx").stats.levels, 3);
}

// The header against --dup and --no-dup, dumps without a header (older
// dumps, recover --scan-data's lines), and headers that cannot be read.
TEST_F(DumpLoad, HeaderAndOptionsDecideOnRepeatedKeys) {
  const std::string body = "3\ta\n1\ta\n2\tb\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err, dump;
  } cases[] = {
      {{"load"}, "#bptool-dump 1 dup\n" + body, 0, "", "#bptool-dump 1 dup\n" + body},
      {{"load", "--no-dup"}, "#bptool-dump 1 dup\n" + body, 1,
       "bptool: line 3: refused by the index: 1\ta\n", "#bptool-dump 1 nodup\n3\ta\n2\tb\n"},
      {{"load"}, body, 1, "bptool: line 2: refused by the index: 1\ta\n",
       "#bptool-dump 1 nodup\n3\ta\n2\tb\n"},
      {{"load", "--dup"}, body, 0, "", "#bptool-dump 1 dup\n" + body},
      {{"load", "--dup"}, "#bptool-dump 1 nodup\n" + body, 0, "", "#bptool-dump 1 dup\n" + body},
      {{"load"}, "#bptool-dump 1 nodup\n" + body, 1, "bptool: line 3: refused by the index: 1\ta\n",
       "#bptool-dump 1 nodup\n3\ta\n2\tb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, c.input.find('\n')) + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("h.idx");
    auto r = run_bptool(args, c.input);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(run_bptool({"dump", "h.idx"}).out, c.dump);
  }
  // Headers that cannot be read leave the index as it was.
  const struct {
    std::string input, err;
  } bad[] = {
      {"#bptool-dump 2 dup\n" + body, "bptool: line 1: dump format 2 is newer than this bptool reads (1)\n"},
      {"#bptool-dump x dup\n", "bptool: line 1: the dump format must be a whole number\n"},
      {"#bptool-dump 1\n", "bptool: line 1: the header must end in dup or nodup\n"},
      {"#bptool-dump 1 yes\n", "bptool: line 1: the header must end in dup or nodup\n"},
      {"# a comment\n", "bptool: line 1: not a dump header (#bptool-dump FORMAT dup|nodup)\n"},
      {"1\ta\n#bptool-dump 1 dup\n", "bptool: line 2: not RECPTR<TAB>KEY\n"},
  };
  testutil::write_sample_index("h.idx", 1, 50, 3);
  const auto before = testutil::read_file("h.idx");
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    auto r = run_bptool({"load", "h.idx"}, c.input);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(testutil::read_file("h.idx"), before);
  }
}

TEST_F(DumpLoad, MalformedLineIsNamedAndTheFileLeftAlone) {
  struct Bad {
    std::string input;
    int line;
  };
  const Bad cases[] = {
      {"1 a\n", 1},                          // no tab
      {"1\ta\nx\tb\n", 2},                   // RECPTR not a number
      {"\ta\n", 1},
      {"2147483648\ta\n", 1},
      {"1\ta\n\n2\tb\n", 2},                 // an empty line
      {"1\t\n", 1},                          // no key
      {"1\ta b\n", 1},                       // raw blank in the key
      {"1\ta\tb\n", 1},                      // a second tab
      {"1\ta\r\n", 1},                       // CR LF line end
      {"1\ta\n2\t" + std::string(100, 'k') + "\n", 2},
      {"1\ta\\x00\n", 1},
      {"1\ta\\x4\n", 1},
  };
  testutil::write_sample_index("l.idx", 0, 50, 3);
  const auto before = testutil::read_file("l.idx");
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = run_bptool({"load", "l.idx"}, c.input);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("bptool: line " + std::to_string(c.line) + ": ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testutil::read_file("l.idx"), before);
  }
}

TEST_F(DumpLoad, RefusedEntriesAreReportedAndTheRestLoaded) {
  auto r = run_bptool({"load", "r.idx"}, "1\ta\n2\tb\n3\ta\n4\tc");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "bptool: line 3: refused by the index: 3\ta\n");
  EXPECT_EQ(run_bptool({"dump", "r.idx"}).out, "#bptool-dump 1 nodup\n1\ta\n2\tb\n4\tc\n");
  // With --dup the same input loads whole, equal keys in input order.
  r = run_bptool({"load", "--dup", "r.idx"}, "3\ta\n1\ta\n2\tb\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(run_bptool({"dump", "r.idx"}).out, "#bptool-dump 1 dup\n3\ta\n1\ta\n2\tb\n");
  // An empty input (what a failed dump leaves) replaces nothing; --empty
  // makes an empty index, and so does a dump's header alone.
  const std::vector<unsigned char> before = testutil::read_file("r.idx");
  r = run_bptool({"load", "r.idx"}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "bptool: r.idx: not replaced: standard input holds no dump header and no entry "
                   "(--empty makes an empty index)\n");
  EXPECT_EQ(testutil::read_file("r.idx"), before);
  EXPECT_EQ(run_bptool({"load", "--empty", "r.idx"}, "").exit_code, 0);
  EXPECT_EQ(testutil::read_file("r.idx").size(), 1030u);
  EXPECT_EQ(run_bptool({"load", "--dup", "r.idx"}, "1\ta\n").exit_code, 0);
  EXPECT_EQ(run_bptool({"load", "r.idx"}, "#bptool-dump 1 nodup\n").exit_code, 0);
  EXPECT_EQ(testutil::read_file("r.idx").size(), 1030u);
}

// The library's stop line goes to standard error with the line naming
// the file: standard output holds nothing but results.
TEST_F(DumpLoad, LibraryErrorsGoToStandardError) {
  auto r = run_bptool({"dump", "missing.idx"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n"
            "bptool: missing.idx: cannot open the index: No such file or directory\n");
  testutil::write_file("short.idx", {'x', 'y'});
  r = run_bptool({"dump", "short.idx"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("\n  ERROR WHILE READING FILE - Record Number 0\nbptool: short.idx: "))
      << r.err;
}

TEST_F(DumpLoad, UsageErrorsGoToStandardErrorWithStatus2) {
  const std::vector<std::string> cases[] = {
      {},
      {"frob", "f"},
      {"dump"},
      {"dump", "a", "b"},
      {"check", "--dup", "f"},
      {"check", "--v7", "--v5", "--data", "d", "f"},
      {"check", "--data", "d", "--v5", "--v7", "f"},
      {"check", "--v7", "f", "--data"},
      {"stats"},
      {"load", "--x", "f"},
      {"load", "--dup"},
      {"load", "f", "--dup"},
      {"shell", "a", "b"},
      {"shell", "--dup"},
      {"-v"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    auto r = run_bptool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("bptool: ")) << r.err;
    EXPECT_NE(r.err.find("usage: bptool"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists("f"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"load", "--help"}}) {
    auto r = run_bptool(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("usage: bptool dump FILE")) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

namespace {

bool temporary_left() {
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().starts_with(".bondconv-tmp.")) return true;
  return false;
}

#ifndef _WIN32  // kills and resource limits of POSIX child processes
// Loading over an existing index builds beside it and renames at the end:
// a full disk, or a kill at any moment, leaves the old index as it was or
// the new one whole, and no temporary behind.
TEST_F(DumpLoad, LoadOverAnIndexReplacesItWholeOrNotAtAll) {
  testutil::write_sample_index("old.idx", 1, 300, 5);
  testutil::write_sample_index("new.idx", 1, 6000, 6);
  const auto old_bytes = testutil::read_file("old.idx");
  const std::string lines = run_bptool({"dump", "new.idx"}).out;
  {
    std::FILE* f = std::fopen("lines.txt", "w");
    std::fputs(lines.c_str(), f);
    std::fclose(f);
  }
  // A full disk: the file-size limit cuts the new index short.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string cmd = std::string("prlimit --fsize=20000:20000 ") + BPTOOL_PATH +
                          " load --dup old.idx < lines.txt > out.txt 2> err.txt";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testutil::read_file("old.idx"), old_bytes);
  auto err = testutil::read_file("err.txt");
  EXPECT_NE(std::string(err.begin(), err.end()).find("\nbptool: old.idx: cannot write the index: "),
            std::string::npos);
  EXPECT_FALSE(temporary_left());

  // Killed at random moments.
  std::mt19937 rng(3);
  int old_kept = 0, new_whole = 0;
  for (int i = 0; i < 20; ++i) {
    testutil::write_file("old.idx", old_bytes);
    pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open("lines.txt", O_RDONLY);
      ::dup2(in, STDIN_FILENO);
      ::execl(BPTOOL_PATH, BPTOOL_PATH, "load", "--dup", "old.idx", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 60000)(rng));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (testutil::read_file("old.idx") == old_bytes) {
      ++old_kept;
    } else {
      ++new_whole;
      EXPECT_TRUE(btree::check_file("old.idx").ok()) << i;
      EXPECT_EQ(run_bptool({"dump", "old.idx"}).out, lines) << i;
    }
  }
  RecordProperty("old_kept", old_kept);
  RecordProperty("new_whole", new_whole);
  EXPECT_GT(old_kept, 0);
  // The next load clears what killed ones left.
  auto r = run_bptool({"load", "--dup", "old.idx"}, lines);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(temporary_left());
}

// A load while a conversion holds the folder is refused before anything
// is made; once the folder is free it goes through.
TEST_F(DumpLoad, LoadIsRefusedWhileAConversionHoldsTheFolder) {
  testutil::write_sample_index("old.idx", 1, 300, 5);
  const auto old_bytes = testutil::read_file("old.idx");
  const std::string lines = "#bptool-dump 1 nodup\n1\tA\n";
  {
    safe::FolderLock running;
    std::string why;
    ASSERT_TRUE(running.acquire(".", &why)) << why;
    auto r = run_bptool({"load", "old.idx"}, lines);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("bptool: " + std::filesystem::current_path().string() +
                              ": another program is writing in this folder (",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("process " + std::to_string(::getpid()) + ")"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::read_file("old.idx"), old_bytes);
    EXPECT_FALSE(temporary_left());
  }
  auto r = run_bptool({"load", "old.idx"}, lines);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(run_bptool({"dump", "old.idx"}).out, lines);
}

// A dump that cannot be written says so and fails: an empty dump must never
// pass for an empty index.
TEST_F(DumpLoad, ADumpToAFullDeviceFailsNamingStandardOutput) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  testutil::write_sample_index("s.idx", 1, 300, 5);
  const std::string cmd = std::string(BPTOOL_PATH) + " dump s.idx > /dev/full 2> err.txt";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto err = testutil::read_file("err.txt");
  EXPECT_EQ(std::string(err.begin(), err.end()), "bptool: standard output: No space left on device\n");
}
#endif

}  // namespace

namespace {

// An account's files are the owner's: load and recover make no .dat file
// and write over no file of an account; making an account's missing index
// is what the lost-index advice does, and stays allowed.
TEST_F(DumpLoad, LoadAndRecoverNeverMakeOrReplaceAnAccountsFile) {
  testutil::write_sample_index("ROBIN.idx", 1, 50, 5);
  testutil::write_file("ROBIN.dat", std::vector<unsigned char>(24 * 50, 'D'));
  testutil::write_file("LOST.dat", std::vector<unsigned char>(24, 'D'));
  const auto idx = testutil::read_file("ROBIN.idx"), dat = testutil::read_file("ROBIN.dat");
  const std::string dump = run_bptool({"dump", "ROBIN.idx"}).out;
  const std::string again = "; load into a new name (bptool load NEW.idx)\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"load", "ROBIN.dat"}, "bptool: ROBIN.dat: not replaced: a .dat file is an account's data file, not an index" + again},
      {{"load", "new.DAT"}, "bptool: new.DAT: not replaced: a .dat file is an account's data file, not an index" + again},
      {{"load", "ROBIN.idx"},
       "bptool: ROBIN.idx: not replaced: it is the index of the account whose data file is ROBIN.dat" + again},
      {{"recover", "ROBIN.idx", "-o", "NEW.dat"},
       "bptool: NEW.dat: not made: a .dat file is an account's data file; recover makes an index (give -o a name "
       "ending in .idx)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    auto r = run_bptool(c.args, dump);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(testutil::read_file("ROBIN.idx"), idx);
    EXPECT_EQ(testutil::read_file("ROBIN.dat"), dat);
    EXPECT_FALSE(std::filesystem::exists("new.DAT") || std::filesystem::exists("NEW.dat"));
    EXPECT_FALSE(temporary_left());
  }
  // An account whose index is missing gets one.
  auto r = run_bptool({"load", "LOST.idx"}, dump);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(run_bptool({"dump", "LOST.idx"}).out, dump);
}

}  // namespace
