// The library's stop: the exact line on standard output and exit status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

class Stop : public ScratchDir {};

std::string line(const char* text, long n) {
  return std::string("\n  ") + text + " - Record Number " + std::to_string(n) + "\n";
}

TEST_F(Stop, FailuresPrintTheirLineAndExitWithOne) {
  write_file("short.idx", std::vector<unsigned char>(1029, 0));
  // A root naming a child block that the file does not hold.
  BlockSpec root;
  root.p0 = block_pos(0);
  root.entries.push_back({"M", 1, block_pos(1)});
  write_index("cut.idx", root, {});
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string out;
  } cases[] = {
      {"missing file", [] { IX_DESC ix{}; open_index("absent.idx", &ix, 0); }, line(kErrorText[0], 0)},
      {"1029-byte file", [] { IX_DESC ix{}; open_index("short.idx", &ix, 0); }, line(kErrorText[1], 0)},
      {"cannot create", [] { IX_DESC ix{}; make_index("no/such/dir.idx", &ix, 0); }, line(kErrorText[0], 0)},
      {"block past the end", [] { IX_DESC ix{}; open_index("cut.idx", &ix, 0); }, line(kErrorText[1], 1030)},
      {"directory", [] { IX_DESC ix{}; open_index(".", &ix, 0); }, line(kErrorText[0], 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_child(c.run);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

// Two levels: the root, the upper leaf at 1030 and the lower at 2054.
void make_two_levels() {
  IX_DESC ix{};
  make_index("two.idx", &ix, 0);
  for (int i = 0; ix.dx.nl() == 1; ++i) {
    ENTRY e = entry("key" + std::to_string(1000 + i), i);
    add_key(&e, &ix);
  }
  close_index(&ix);
}

// Runs fn with the file-size limit set and SIGXFSZ ignored, so that a
// write past the limit comes back short, as on a full disk.
ChildResult run_limited(long limit, const std::function<void()>& fn) {
  return run_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &lim);
    fn();
  });
}

TEST_F(Stop, AFullDiskStopsWithThePositionOfTheWrite) {
  make_two_levels();
  struct Case {
    const char* name;
    long limit;
    std::function<void()> run;
    std::string out;
  } cases[] = {
      {"making", 1000, [] { IX_DESC ix{}; make_index("new.idx", &ix, 0); }, line(kErrorText[2], 0)},
      {"flushing a changed block", 1030, [] {
         IX_DESC ix{};
         open_index("two.idx", &ix, 0);
         ENTRY e = entry("zzz", 1);  // lands in the upper leaf
         add_key(&e, &ix);
         buffer_flush(&ix);
       }, line(kErrorText[2], 1030)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = read_file("two.idx");
    ChildResult r = run_limited(c.limit, c.run);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file("two.idx"), before);
  }
}

TEST_F(Stop, AFileThatShrinksAfterOpeningStops) {
  make_two_levels();
  ChildResult shrunk = run_child([] {
    IX_DESC ix{};
    open_index("two.idx", &ix, 0);  // the first leaf, at 2054, is now cached
    truncate("two.idx", 1030);
    ENTRY e = entry("zzz");
    find_key(&e, &ix);
  });
  EXPECT_EQ(shrunk.exit_code, 1);
  EXPECT_EQ(shrunk.out, line(kErrorText[1], 1030));
}

TEST_F(Stop, AnUnreadableFileCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  make_two_levels();
  chmod("two.idx", 0);
  ChildResult unreadable = run_child([] { IX_DESC ix{}; open_index("two.idx", &ix, 0); });
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.out, line(kErrorText[0], 0));
}

TEST_F(Stop, AFailedSplitWriteNamesTheNewBlock) {
  ChildResult r = run_limited(1030, [] {
    IX_DESC ix{};
    make_index("t.idx", &ix, 0);
    for (int i = 0; i < 200; ++i) {
      ENTRY e = entry("key" + std::to_string(1000 + i), i);
      add_key(&e, &ix);
    }
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, line(kErrorText[2], 1030));
}

}  // namespace
