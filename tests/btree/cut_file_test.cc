// An index file that someone else cuts short while it is open: the blocks
// travel through a shared mapping of the file, and every way the cut can
// meet them ends as the positioned calls always ended, or with the write
// error when a change would be lost without a word.  Also: the program's
// own SIGBUS handler still sees its faults.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

class CutFile : public ScratchDir {};

// Ten leaves: leaf i at 1030 + 1024 i; the file ends at 11270 and spans
// three pages of 4 KiB.  Opening caches leaf 0.
constexpr int kLeaves = 10;
constexpr long kLength = 1030 + 1024L * kLeaves;

void cut(long length) { ASSERT_EQ(truncate("ten.idx", length), 0); }

void find(IX_DESC* ix, const std::string& key) {
  ENTRY e = entry(key);
  find_key(&e, ix);
}

void add(IX_DESC* ix, const std::string& key) {
  ENTRY e = entry(key, 7);
  add_key(&e, ix);
}

TEST_F(CutFile, EachMeetingWithTheCutEndsAsThePositionedCallsWould) {
  struct Case {
    std::string name;
    std::function<void(IX_DESC*)> run;  // on ten.idx, open
    int exit_code;
    std::string out;
  };
  // A block this process wrote back counts as checked in what it wrote
  // (by its keys' one length, or by their lengths when an added key of
  // three bytes makes them differ); a cut after that write still shows at
  // its next read.  Leaf `leaf` (a letter) gets the key added, then the
  // nine other leaves, the first leaf last, take every slot.
  const auto written_back = [](const std::string& where, char leaf, const std::string& tail) {
    return Case{"reading again, " + where + ", a block this process wrote back with an added key of " +
                    std::to_string(1 + tail.size()) + " bytes",
                [=](IX_DESC* ix) {
                  add(ix, leaf + tail);
                  for (char other = 'B'; other <= 'J'; ++other)
                    if (other != leaf) find(ix, std::string(1, other) + "a");
                  find(ix, "Aa");  // written back
                  cut(2054);
                  find(ix, std::string(1, leaf) + "a");
                },
                1, stop_line(kErrorText[1], block_pos(leaf - 'A'))};
  };
  Case cases[] = {
      // The page is gone: the copy faults and the read comes back short.
      {"reading a block on a page past the new end",
       [](IX_DESC* ix) { cut(2054); find(ix, "Ja"); }, 1, stop_line(kErrorText[1], block_pos(9))},
      // The page stays, past its end zeros: the block's check refuses it.
      {"reading a block past the new end on its last page",
       [](IX_DESC* ix) { cut(2054); find(ix, "Ba"); }, 1, stop_line(kErrorText[1], block_pos(1))},
      // The same for a block checked before the cut and read again since.
      {"reading again, past the new end on its last page, a block checked before",
       [](IX_DESC* ix) {
         for (const char* k : {"Ba", "Ca", "Da", "Ea", "Fa", "Ga", "Ha", "Ia", "Ja"}) find(ix, k);  // Ba's slot goes
         cut(2054);
         find(ix, "Ba");
       }, 1, stop_line(kErrorText[1], block_pos(1))},
      written_back("on a page past the new end", 'J', "c"),
      written_back("on a page past the new end", 'J', "ccc"),
      written_back("past the new end on its last page", 'B', "c"),
      written_back("past the new end on its last page", 'B', "ccc"),
      // A store there goes nowhere: flushing finds the file shorter than
      // what was written.
      {"flushing a change past the new end on its last page",
       [](IX_DESC* ix) {
         find(ix, "Ba");
         cut(2054);
         add(ix, "Bc");
         buffer_flush(ix);
       }, 1, stop_line(kErrorText[2], 2054)},
      {"closing after a change past the new end on its last page",
       [](IX_DESC* ix) {
         find(ix, "Ba");
         cut(2054);
         add(ix, "Bc");
         close_index(ix);
       }, 1, stop_line(kErrorText[2], 2054)},
      // A file this process only read has lost nothing of its own: no
      // write error at closing (a converter's account index, cut by
      // another program during the run).
      {"closing an index only read after someone cut it",
       [](IX_DESC* ix) {
         find(ix, "Ba");
         cut(2054);
         close_index(ix);
       }, 0, ""},
      // A store onto a gone page faults; the positioned write puts the
      // block back at its place, as it always did.
      {"writing back a change onto a page past the new end",
       [](IX_DESC* ix) {
         find(ix, "Ja");
         cut(2054);
         add(ix, "Jc");
         close_index(ix);
       }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_two_levels("ten.idx", kLeaves);
    ASSERT_EQ(static_cast<long>(read_file("ten.idx").size()), kLength);
    ChildResult r = run_child([&] {
      IX_DESC ix{};
      open_index("ten.idx", &ix, 0);
      c.run(&ix);
    });
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
  }
  // The last case's block reached the file.
  EXPECT_EQ(block_keys(file_block("ten.idx", block_pos(9))), (std::vector<std::string>{"Ja", "Jb", "Jc"}));
}

// Someone else rewrites a block in place while the index is open (a
// program that ignores the folder lock): what was kept of the block
// stands for its bytes only while it fits them, so a bend that no longer
// ends where the kept entries end has the block checked again, and its
// damage stops the program as at a first read.
// A file the library is making runs ahead of its writes (it grows in
// steps) until a flush or a close cuts it back to what they wrote.  Cut
// shorter than that by someone else, it is never lengthened back by that
// cut: blocks lost past the new end still end with the write error, as
// with a file that grew one write at a time.  And flushed or closed
// without a cut, it is exactly as long as its blocks.
TEST_F(CutFile, AFileBeingMadeIsCutBackToItsWritesNeverPastThem) {
  // Keys in order: the last leaf splits, its new half at the end of the
  // file, the old half (dirty) before it.
  const auto key = [](int i) { return "K" + std::to_string(1000 + i) + std::string(26, 'x'); };
  const auto grow_until_a_split = [&](IX_DESC* ix, int* n) {
    const std::int64_t before = ix->flen;
    while (ix->flen == before) {
      ENTRY e = entry(key((*n)++), 7);
      ASSERT_EQ(add_key(&e, ix), 1);
    }
  };
  for (const bool cut_first : {false, true}) {
    SCOPED_TRACE(cut_first ? "cut by someone else" : "not cut");
    ChildResult r = run_child([&] {
      IX_DESC ix{};
      make_index("made.idx", &ix, 0);
      int n = 0;
      for (int leaves = 0; leaves < 6; ++leaves) grow_until_a_split(&ix, &n);
      buffer_flush(&ix);
      if (static_cast<std::int64_t>(std::filesystem::file_size("made.idx")) != ix.flen) std::exit(3);
      grow_until_a_split(&ix, &n);
      if (cut_first && ::truncate("made.idx", 2054) != 0) std::exit(6);
      buffer_flush(&ix);
      if (static_cast<std::int64_t>(std::filesystem::file_size("made.idx")) != ix.flen) std::exit(4);
      grow_until_a_split(&ix, &n);
      close_index(&ix);
      std::exit(static_cast<std::int64_t>(std::filesystem::file_size("made.idx")) == ix.flen ? 0 : 5);
    });
    if (cut_first) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.out.starts_with(std::string("\n  ") + kErrorText[2] + " - Record Number ")) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(CutFile, ABlockRewrittenSinceItWasKeptIsCheckedAgainWhenItNoLongerFits) {
  struct Case {
    const char* name;
    const char* added;  // to leaf J, which holds Ja and Jb
  } cases[] = {
      {"kept by its keys' one length", "Jc"},
      {"kept by its keys' lengths", "Jccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_two_levels("ten.idx", kLeaves);
    ChildResult r = run_child([&] {
      IX_DESC ix{};
      open_index("ten.idx", &ix, 0);
      add(&ix, c.added);
      for (const char* k : {"Ba", "Ca", "Da", "Ea", "Fa", "Ga", "Ha", "Ia", "Aa"}) find(&ix, k);  // written back
      // Its bend now ends inside the third entry.
      const int fd = open("ten.idx", O_RDWR);
      const unsigned char bend[2] = {30, 0};
      if (fd < 0 || pwrite(fd, bend, 2, block_pos(9) + 4) != 2) std::exit(3);
      close(fd);
      find(&ix, "Ja");
      std::exit(4);  // not reached: the find stops
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, stop_line(kErrorText[1], block_pos(9)));
  }
}

volatile sig_atomic_t own_faults = 0;
sigjmp_buf own_jump;
extern "C" void own_handler(int) {
  own_faults = own_faults + 1;
  siglongjmp(own_jump, 1);
}

TEST_F(CutFile, TheProgramsOwnHandlerStillSeesItsFaults) {
  write_two_levels("ten.idx", kLeaves);
  write_file("own.bin", std::vector<unsigned char>(8192, 1));
  ChildResult r = run_child([] {
    signal(SIGBUS, own_handler);
    platform::install_fault_handlers();  // the library's handler goes in front
    IX_DESC ix{};
    open_index("ten.idx", &ix, 0);
    // A fault of the program's own mapping, and one it raises.
    int fd = open("own.bin", O_RDONLY);
    auto* p = static_cast<volatile unsigned char*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    if (ftruncate(open("own.bin", O_WRONLY), 0) != 0) std::exit(3);
    if (sigsetjmp(own_jump, 1) == 0) (void)p[4096];
    if (sigsetjmp(own_jump, 1) == 0) raise(SIGBUS);
    if (own_faults != 2) std::exit(5);
    // The library's copies still fall back after them.
    cut(2054);
    find(&ix, "Ja");
    std::exit(4);  // not reached: the find stops
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, stop_line(kErrorText[1], block_pos(9)));
}

// Whether the process maps the file at name (Linux lists its mappings).
bool mapped(const char* name) {
  std::ifstream maps("/proc/self/maps");
  const std::string path = std::filesystem::absolute(name).string();
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
  return false;
}

// A program maps files only while the library's fault handler is in
// place; without it every transfer is a positioned call, so a cut file
// still ends with the stop line and never with the signal.
TEST_F(CutFile, WithoutTheFaultHandlerNothingIsMappedAndACutStillStops) {
#ifndef __linux__
  GTEST_SKIP() << "the mappings are read from /proc/self/maps";
#endif
  struct Case {
    const char* name;
    void (*prepare)();
    bool mapped;
  } cases[] = {
      {"the handler put in", [] { platform::install_fault_handlers(); }, true},
      {"never put in", [] { signal(SIGBUS, SIG_DFL); }, false},
      {"put in, then replaced by the program's own", [] {
         platform::install_fault_handlers();
         signal(SIGBUS, own_handler);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_two_levels("ten.idx", kLeaves);
    ChildResult r = run_child([&] {
      c.prepare();
      IX_DESC ix{};
      open_index("ten.idx", &ix, 0);
      if (mapped("ten.idx") != c.mapped) std::exit(6);
      cut(2054);
      find(&ix, "Ja");
      std::exit(4);  // not reached: the find stops
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, stop_line(kErrorText[1], block_pos(9)));
  }
}

}  // namespace
