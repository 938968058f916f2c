// The library's stop: the exact line on standard output and exit status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include "platform/file.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

class Stop : public ScratchDir {};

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
      {"missing file", [] { IX_DESC ix{}; open_index("absent.idx", &ix, 0); }, stop_line(kErrorText[0], 0)},
      {"1029-byte file", [] { IX_DESC ix{}; open_index("short.idx", &ix, 0); }, stop_line(kErrorText[1], 0)},
      {"cannot create", [] { IX_DESC ix{}; make_index("no/such/dir.idx", &ix, 0); }, stop_line(kErrorText[0], 0)},
      {"block past the end", [] { IX_DESC ix{}; open_index("cut.idx", &ix, 0); }, stop_line(kErrorText[1], 1030)},
      {"directory", [] { IX_DESC ix{}; open_index(".", &ix, 0); }, stop_line(kErrorText[0], 0)},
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
// write past the limit comes back short, as on a full disk.  Windows has
// no such limit: the tests that need it say so and are skipped there.
#ifdef _WIN32
#define NEEDS_SIZE_LIMIT() GTEST_SKIP() << "no per-process file-size limit on Windows to fill a disk with"
ChildResult run_limited(long, const std::function<void()>& fn) { return run_child(fn); }
#else
#define NEEDS_SIZE_LIMIT() (void)0
ChildResult run_limited(long limit, const std::function<void()>& fn) {
  return run_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &lim);
    fn();
  });
}
#endif

TEST_F(Stop, AFullDiskStopsWithThePositionOfTheWrite) {
  NEEDS_SIZE_LIMIT();
  make_two_levels();
  struct Case {
    const char* name;
    long limit;
    std::function<void()> run;
    std::string out;
  } cases[] = {
      {"making", 1000, [] { IX_DESC ix{}; make_index("new.idx", &ix, 0); }, stop_line(kErrorText[2], 0)},
      {"flushing a changed block", 1030, [] {
         IX_DESC ix{};
         open_index("two.idx", &ix, 0);
         ENTRY e = entry("zzz", 1);  // lands in the upper leaf
         add_key(&e, &ix);
         buffer_flush(&ix);
       }, stop_line(kErrorText[2], 1030)},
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
    const bool cut = truncate("two.idx", 1030) == 0;
#ifdef _WIN32
    // The open index is mapped, and the system cuts no mapped file.
    if (cut) std::exit(3);
#else
    (void)cut;
#endif
    ENTRY e = entry("zzz");
    find_key(&e, &ix);
  });
#ifdef _WIN32
  EXPECT_EQ(shrunk.exit_code, 0);
  EXPECT_EQ(shrunk.out, "");
#else
  EXPECT_EQ(shrunk.exit_code, 1);
  EXPECT_EQ(shrunk.out, stop_line(kErrorText[1], 1030));
#endif
}

TEST_F(Stop, AnUnreadableFileCannotBeOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "a file's mode does not stop reading it on Windows";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
#endif
  make_two_levels();
  chmod("two.idx", 0);
  ChildResult unreadable = run_child([] { IX_DESC ix{}; open_index("two.idx", &ix, 0); });
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.out, stop_line(kErrorText[0], 0));
}

// An index open on a read-only descriptor (files copied from old media)
// is read through its mapping like any other; a change stops with the
// write error at the block and leaves the file as it was.
TEST_F(Stop, AChangeToAnIndexOpenForReadingStopsAtTheBlock) {
  make_two_levels();
  const auto before = read_file("two.idx");
  ChildResult r = run_child([] {
    IX_DESC ix{};
    open_index_on(platform::open_file("two.idx", platform::kRead), &ix, 0);
    ENTRY e = entry("key1000");
    if (find_key(&e, &ix) != 1 || e.recptr != 0) std::exit(3);
    e = entry("zzz", 1);  // lands in the upper leaf
    add_key(&e, &ix);
    buffer_flush(&ix);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, stop_line(kErrorText[2], 1030));
  EXPECT_EQ(read_file("two.idx"), before);
}

TEST_F(Stop, AFailedSplitWriteNamesTheNewBlock) {
  NEEDS_SIZE_LIMIT();
  ChildResult r = run_limited(1030, [] {
    IX_DESC ix{};
    make_index("t.idx", &ix, 0);
    for (int i = 0; i < 200; ++i) {
      ENTRY e = entry("key" + std::to_string(1000 + i), i);
      add_key(&e, &ix);
    }
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, stop_line(kErrorText[2], 1030));
}

}  // namespace

namespace {

// A root naming one leaf at 1030; the leaf's bytes are then damaged.
void write_root_and_leaf(const std::string& path) {
  BlockSpec root, leaf;
  root.p0 = block_pos(0);
  root.entries.push_back({"M", 1, block_pos(1)});
  leaf.entries = {{"A", 2}, {"B", 3}};
  BlockSpec right;
  right.entries = {{"N", 4}};
  write_index(path, root, {leaf, right}, -1, 2);
}

TEST_F(Stop, ADamagedBlockStopsWithItsPosition) {
  const RECPOS leaf = block_pos(0), right = block_pos(1);
  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> damage;
    RECPOS reported;
  } cases[] = {
      {"bend past the entry area", [&](auto& b) { store_le16(b.data() + leaf + 4, 1015); }, leaf},
      {"negative bend", [&](auto& b) { store_le16(b.data() + leaf + 4, -3); }, leaf},
      {"key not ended within bend", [&](auto& b) { store_le16(b.data() + leaf + 4, 19); }, leaf},
      {"key longer than 99 bytes", [&](auto& b) {
         store_le16(b.data() + leaf + 4, 109);
         std::fill(b.data() + leaf + 10 + 8, b.data() + leaf + 10 + 108, 'k');
         b[leaf + 10 + 108] = 0;
       }, leaf},
      {"empty block below the root", [&](auto& b) { store_le16(b.data() + leaf + 4, 0); }, leaf},
      {"child inside the header", [&](auto& b) { store_le32(b.data() + 6, 5); }, 0},
      {"brec not its position", [&](auto& b) { store_le32(b.data() + leaf, right); }, leaf},
      {"a child that is its own parent", [&](auto& b) {
         store_le32(b.data() + leaf + 6, leaf);           // leaf becomes interior...
         store_le32(b.data() + leaf + 10, leaf);          // ...naming itself twice
         store_le32(b.data() + leaf + 10 + 10, leaf);
       }, leaf},
  };
  // Damaged before the first opening, or after an opening that read every
  // block intact and closed: a block is never taken as checked on the
  // strength of what an earlier opening of its file found.
  for (const bool read_before : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(read_before ? "damaged after an opening read it" : "damaged before opening");
    write_root_and_leaf("bad.idx");
    const auto intact = read_file("bad.idx");
    auto bytes = intact;
    c.damage(bytes);
    write_file("bad.idx", bytes);
    ChildResult r = run_child([&] {
      IX_DESC ix{};
      if (read_before) {
        write_file("bad.idx", intact);
        open_index("bad.idx", &ix, 0);
        for (ENTRY e{}; next_key(&e, &ix) == 1;) {}
        close_index(&ix);
        write_file("bad.idx", bytes);
      }
      open_index("bad.idx", &ix, 0);
      for (ENTRY e{}; next_key(&e, &ix) == 1;) {}
      ENTRY a = entry("A", 9);
      add_key(&a, &ix);
      close_index(&ix);
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, stop_line(kErrorText[1], c.reported));
    EXPECT_EQ(read_file("bad.idx"), bytes);
  }
}

TEST_F(Stop, AFreeListLinkToNoFreeBlockStops) {
  // ff names the leaf in use, then a position inside the header.
  for (RECPOS ff : {block_pos(0), RECPOS{100}}) {
    SCOPED_TRACE(ff);
    BlockSpec root;
    for (int i = 0; i < 26; ++i) root.entries.push_back({"K" + std::to_string(10 + i) + std::string(27, 'x'), i});
    write_index("bad.idx", root, {BlockSpec{-1, {{"Z", 1}}}}, ff, 1);
    ChildResult r = run_child([] {
      IX_DESC ix{};
      open_index("bad.idx", &ix, 0);
      ENTRY e = entry("A", 1);  // splits the full root: takes a free block
      add_key(&e, &ix);
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, stop_line(kErrorText[1], ff));
  }
}

}  // namespace
