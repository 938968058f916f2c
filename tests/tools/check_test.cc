// check and stats of bptool: each kind of damage on a small hand-made file,
// and every file the library writes passing.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "btree/check.h"
#include "platform/path.h"
#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"
#include "tests/tools/sample_index.h"

namespace {

using testutil::BlockSpec;
using testutil::block_pos;
using testutil::run_bptool;

// Writes small index files, damages them at chosen bytes and compares what bptool's check and
// stats print, and their exit codes, with fixed text. base writes a two-level tree under the name
// in kFile; free_list and the poke helpers then edit that same file in place, so base has to run
// first. The kDamage table pairs such edits with the line check must print, and one test walks it.
// Other tests check files the library wrote, hand randomly altered bytes to btree::check_file in
// process, or look at the help text and at names of missing files.
class Check : public testutil::ScratchDir {};

// The expected messages and recover commands below spell this name out, so a new name has to be
// changed there too.
const char* const kFile = "x.idx";

// Reads the whole file, changes it in memory and writes it back, so pokes add up: each one sees
// what earlier ones left.
void poke(int at, const std::vector<unsigned char>& bytes) {
  auto f = testutil::read_file(kFile);
  // Writing past the end grows the file, with zeros in any gap. After base() the file is 3078
  // bytes, so ten bytes poked at 4102 make it 4112, which is 10 more than a whole number of
  // blocks.
  if (f.size() < at + bytes.size()) f.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.begin() + at);
  testutil::write_file(kFile, f);
}
void poke32(int at, std::int32_t v) {
  unsigned char b[4];
  // Numbers in the file are little-endian whatever the machine, so the library's own store
  // function lays out the bytes.
  btree::store_le32(b, v);
  poke(at, {b, b + 4});
}
void poke16(int at, int v) {
  unsigned char b[2];
  btree::store_le16(b, static_cast<std::int16_t>(v));
  poke(at, {b, b + 2});
}

BlockSpec leaf(char from, char to) {
  BlockSpec b;
  // The record number is the letter's distance from A, so N carries 13. Each one-letter entry
  // takes 10 bytes: 4 for the child, 4 for the record number, 2 for the key and its NUL.
  for (char c = from; c <= to; ++c) b.entries.push_back({std::string(1, c), c - 'A'});
  return b;
}

// A sound two-level file: root "M" over leaves A..F (1030) and N..R (2054),
// then `extra` more leaves Y at 3078 onwards that nothing refers to.
void base(int extra = 0, BlockSpec left = leaf('A', 'F'), BlockSpec right = leaf('N', 'R')) {
  std::vector<BlockSpec> blocks{left, right};
  // These leaves follow the two in the tree, so the first is block_pos(2) = 3078. Until free_list
  // links them, check reports them as lost.
  for (int i = 0; i < extra; ++i) blocks.push_back(leaf('Y', 'Y'));
  // The root's p0 is the left leaf and its entry M leads to the right one. The last two arguments
  // are an empty free list (-1) and the header's level count.
  testutil::write_index(kFile, BlockSpec{block_pos(0), {{"M", 5, block_pos(1)}}}, blocks, -1, 2);
}
// Makes the extra blocks a free list: ff names the first, each the next.
void free_list(int first, int count) {
  // The header keeps the head of the free list at byte 1024, just after the root block.
  poke32(1024, block_pos(first));
  for (int k = first; k < first + count; ++k) {
    // A free block's first four bytes, which hold its own position while it is in use, hold the
    // next free block, or -1 at the end. free_list(2, 2) gives 1024 -> 3078 -> 4102 -> -1.
    poke32(block_pos(k), k + 1 < first + count ? block_pos(k + 1) : -1);
    // A p0 of -2 marks the block as free; check reports a listed block without it.
    poke32(block_pos(k) + 6, -2);
  }
}

// One row of the table. make runs in the test body, not while the table is built, so its files
// land in the test's own folder.
struct Damage {
  const char* name;
  std::function<void()> make;
  std::string line;  // one of the lines check must print
};

// Offsets used here: in a block, brec is at 0, bend at 4, p0 at 6 and the entries start at 10; in
// the header, nl is at 1028. Leaf A..F has bend 60, so 59 drops the last key's NUL and 55 ends
// inside the sixth entry's fixed fields. Messages count the header as block 0, so block_pos(k) is
// block k + 1 there: block_pos(2) = 3078 is block 3.
const Damage kDamage[] = {
    {"short file", [] { testutil::write_file(kFile, std::vector<unsigned char>(100)); },
     "byte position 0, block 0: file shorter than the 1030-byte header"},
    {"partial block", [] { base(); poke(4102, std::vector<unsigned char>(10, 0)); },
     "byte position 0, block 0: file length is not 1030 + 1024k"},
    {"root bend", [] { base(); poke16(4, 2000); }, "byte position 0, block 0: bend out of range"},
    {"leaf bend", [] { base(); poke16(1030 + 4, 1015); }, "byte position 1030, block 1: bend out of range"},
    {"negative bend", [] { base(); poke16(2054 + 4, -10); }, "byte position 2054, block 2: bend out of range"},
    {"p0 names no block", [] { base(); poke32(6, 5); }, "byte position 0, block 0: p0 names no block"},
    {"child between block positions", [] { base(); poke32(6, 1031); },
     "byte position 0, block 0: names byte position 1031, which is not a block position inside the file"},
    {"child beyond the file", [] { base(); poke32(10, block_pos(7)); },
     "byte position 0, block 0: names byte position 8198, which is not a block position inside the file"},
    {"brec", [] { base(); poke32(1030, 2054); }, "byte position 1030, block 1: brec is 2054, not the block's position"},
    {"key not ended within bend", [] { base(); poke16(1030 + 4, 59); }, "byte position 1030, block 1: key not ended within bend"},
    {"entry cut short", [] { base(); poke16(1030 + 4, 55); }, "byte position 1030, block 1: entry cut short by bend"},
    {"key of 100 bytes",
     [] {
       BlockSpec r = leaf('N', 'Q');
       // One byte over the limit of 99. It sorts after Q and after the root's M, so the order
       // stays right and only the length is wrong.
       r.entries.push_back({std::string(100, 'R'), 0});
       base(0, leaf('A', 'F'), r);
     },
     "byte position 2054, block 2: key longer than 99 bytes"},
    {"order within a block", [] { base(0, BlockSpec{-1, {{"B"}, {"A"}, {"C"}}}); },
     "byte position 1030, block 1: keys out of order within the block"},
    {"order across the tree", [] { base(0, BlockSpec{-1, {{"A"}, {"Z"}}}); },
     "byte position 1030, block 1: key out of order with its parent's separators"},
    {"leaves at two depths",
     [] {
       // root: p0 leaf 1030, "M" -> interior 2054 (p0 leaf 3078, "S" -> leaf 4102)
       testutil::write_index(kFile, BlockSpec{block_pos(0), {{"M", 0, block_pos(1)}}},
                             {leaf('A', 'B'), BlockSpec{block_pos(2), {{"S", 0, block_pos(3)}}}, leaf('N', 'O'),
                              leaf('T', 'U')},
                             -1, 3);
     },
     "byte position 3078, block 3: leaf at depth 3, others at 2"},
    {"leaf entry in an interior block", [] { base(); poke32(10, -1); }, "byte position 0, block 0: leaf and interior entries mixed"},
    {"interior entry in a leaf", [] { base(); poke32(1030 + 10, 2054); },
     "byte position 1030, block 1: leaf and interior entries mixed"},
    {"empty block", [] { base(); poke16(2054 + 4, 0); }, "byte position 2054, block 2: empty block"},
    {"empty interior root", [] { base(); poke16(4, 0); }, "byte position 0, block 0: empty block"},
    {"nine levels",
     [] {
       // A chain root -> 1030 -> 2054 -> ... by p0 and by each block's one entry.
       std::vector<BlockSpec> chain;
       // Block k + 1 sends both its p0 and its entry to the next block. The root is level 1 and
       // block 1 is level 2, so block 7 at 1030 + 6 * 1024 = 7174 is level 8, and its child would
       // be the ninth.
       for (int k = 0; k < 9; ++k) chain.push_back(BlockSpec{block_pos(k + 1), {{"M", 0, block_pos(k + 1)}}});
       chain.push_back(leaf('A', 'A'));
       testutil::write_index(kFile, BlockSpec{block_pos(0), {{"M", 0, block_pos(0)}}}, chain, -1, 10);
     },
     "byte position 7174, block 7: tree deeper than 8 levels"},
    {"header nl", [] { base(); poke16(1028, 3); }, "byte position 0, block 0: header nl is 3 but the tree has 2 levels"},
    {"free block without p0 -2", [] { base(1); free_list(2, 1); poke32(block_pos(2) + 6, -1); },
     "byte position 3078, block 3: free block without p0 -2"},
    {"free list cycle", [] { base(2); free_list(2, 2); poke32(block_pos(3), block_pos(2)); },
     "byte position 3078, block 3: free list runs in a cycle"},
    {"free list names no block", [] { base(); poke32(1024, 5); },
     "byte position 0, block 0: names byte position 5, which is not a block position inside the file"},
    {"free list beyond the file", [] { base(1); free_list(2, 1); poke32(block_pos(2), block_pos(3)); },
     "byte position 3078, block 3: names byte position 4102, which is not a block position inside the file"},
    {"block in use and free", [] { base(); poke32(1024, 2054); }, "byte position 2054, block 2: block both in use and free"},
    {"lost block", [] { base(1); }, "byte position 3078, block 3: block neither in use nor free (lost)"},
    {"block reached twice", [] { base(); poke32(10, block_pos(0)); }, "byte position 1030, block 1: block reached twice"},
    {"not a regular file", [] { std::filesystem::create_directory(kFile); }, "byte position 0, block 0: cannot open as a regular file: x.idx"},
#ifndef _WIN32
    {"a FIFO, which no writer opens", [] { ::mkfifo(kFile, 0644); }, "byte position 0, block 0: cannot open as a regular file: x.idx"},
#endif
};

TEST_F(Check, ReportsEachKindOfDamage) {
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.name);
    // Rows may leave a directory or a FIFO under this name. With the directory still there mkfifo
    // would fail, and the FIFO row would pass on the directory's message.
    std::filesystem::remove_all(kFile);
    d.make();
    auto r = run_bptool({"check", kFile});
    EXPECT_EQ(r.exit_code, 1);
    // The added newlines make this match a whole line, even the first one. Other lines may be
    // there too, since one edit can break several rules.
    EXPECT_NE(("\n" + r.out).find("\n" + d.line + "\n"), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    // Nothing but problem lines may reach standard output; the advice belongs on standard error.
    for (std::string l; std::getline(lines, l);) EXPECT_TRUE(l.starts_with("byte position ")) << l;
    // The next step, as commands to run.
    EXPECT_EQ(r.err.rfind("bptool: x.idx: the index is damaged (", 0), 0u) << r.err;
    const bool windows = platform::kPathStyle == platform::PathStyle::windows;
    EXPECT_NE(r.err.find(windows ? "bptool.exe recover x.idx -o x-recovered.idx\n    ren x.idx x-damaged.idx\n"
                                   "    ren x-recovered.idx x.idx\n"
                                 : "bptool recover x.idx -o x-recovered.idx\n    mv -n x.idx x-damaged.idx\n"
                                   "    mv -n x-recovered.idx x.idx\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Check, PassesTheHandMadeBaseAndAFreeList) {
  base();
  auto r = run_bptool({"check", kFile});
  // Entries in the root count as well: 6 in the left leaf, 5 in the right one and the separator M
  // make 12.
  EXPECT_EQ(r.out, "x.idx: sound, 12 entries, 2 levels\n");
  EXPECT_EQ(r.exit_code, 0);
  // Both extra blocks have to be on the free list, or check would call them lost.
  base(2);
  free_list(2, 2);
  EXPECT_EQ(run_bptool({"check", kFile}).exit_code, 0);
}

TEST_F(Check, PassesEveryFileTheLibraryWrites) {
  btree::IX_DESC ix{};
  btree::make_index("empty.idx", &ix, 0);
  btree::close_index(&ix);
  EXPECT_EQ(run_bptool({"check", "empty.idx"}).exit_code, 0);
  for (int dup : {0, 1}) {
    for (int steps : {1, 30, 300, 3000}) {
      SCOPED_TRACE(std::to_string(dup) + "/" + std::to_string(steps));
      // The seed depends on both loop values, so a failing pair named in the trace can be made
      // again.
      testutil::write_sample_index("s.idx", dup, steps, static_cast<unsigned>(steps + dup));
      auto r = run_bptool({"check", "s.idx"});
      EXPECT_TRUE(r.out.starts_with("s.idx: sound, ")) << r.out;
      // One of each is said so.
      if (steps == 1) {
        EXPECT_EQ(r.out, "s.idx: sound, 1 entry, 1 level\n");
      }
      EXPECT_EQ(r.exit_code, 0);
    }
  }
  // Down to empty and back: freed blocks are reused, the file stays sound.
  testutil::write_sample_index("s.idx", 0, 2000, 5);
  btree::open_index("s.idx", &ix, 0);
  btree::ENTRY e{};
  // The entries are gathered before the first delete, so the walk with next_key doesn't run over a
  // tree that is changing under it.
  std::vector<btree::ENTRY> all;
  while (btree::next_key(&e, &ix) == 1) all.push_back(e);
  for (btree::ENTRY& d : all) ASSERT_EQ(btree::delete_key(&d, &ix), 1);
  btree::close_index(&ix);
  EXPECT_EQ(run_bptool({"check", "s.idx"}).exit_code, 0);
  // Makes sure the deletes really gave back many blocks, so that the check above had a long free
  // list to follow.
  EXPECT_GT(btree::check_file("s.idx").stats.free_blocks, 10);
}

// Random bytes written over a sound file: check reports or passes, and
// never reads outside what it was given (the sanitizer build sees that).
TEST_F(Check, SurvivesAnyDamage) {
  testutil::write_sample_index("s.idx", 1, 400, 9);
  const auto sound = testutil::read_file("s.idx");
  // A fixed seed gives the same 400 files on every run, so a failure can be repeated.
  std::mt19937 rng(2);
  for (int i = 0; i < 400; ++i) {
    auto bytes = sound;
    // Changes 1 to 8 bytes. A new byte may equal the old one, so the file can stay sound, and the
    // test doesn't insist on a problem.
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
    // Every tenth file is also cut, to anything from 0 bytes to one less than its full length.
    if (i % 10 == 0) bytes.resize(rng() % bytes.size());
    testutil::write_file(kFile, bytes);
    btree::CheckReport r = btree::check_file(kFile);
    for (const auto& p : r.problems) EXPECT_FALSE(p.what.empty());
  }
}

TEST_F(Check, StatsDescribesTheFile) {
  base(1);
  free_list(2, 1);
  auto r = run_bptool({"stats", kFile});
  // The numbers follow from base(1): one root and two leaves in use, 60 + 50 + 10 = 120 bytes of
  // entries, and 1030 + 3 * 1024 = 4102 bytes in all. The freed leaf Y adds to the size but not to
  // the entries.
  EXPECT_EQ(r.out,
            "levels: 2 (header nl 2)\n"
            "blocks in use per level: 1 2\n"
            "blocks in use: 3\n"
            "free blocks: 1\n"
            "entries: 12\n"
            "bytes used: 120\n"
            "fill factor: 3.9%\n"
            "key length: min 1, mean 1.0, max 1\n"
            "file size: 4102\n");
  EXPECT_EQ(r.exit_code, 0);
  // The tree still has two levels, so a header nl of 3 is exactly one problem. stats then ends
  // with the damage line and exits 1.
  poke16(1028, 3);
  r = run_bptool({"stats", kFile});
  EXPECT_TRUE(r.out.ends_with("damaged: 1 problem (bptool check lists them)\n")) << r.out;
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace

// --help says what every exit status means for every command, and that
// check takes a data file with its layout.
TEST_F(Check, HelpSaysEachCommandsExitStatus) {
  auto r = run_bptool({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // Only these pieces of the help are pinned, so the text around them can change freely.
  EXPECT_NE(r.out.find("bptool check [--data DATA --v7|--v5] FILE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0 done (check and stats: FILE is sound; recover: NEW made, or\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 FILE is damaged, a line was refused"), std::string::npos) << r.out;
}

// A name that is no file: said so, with the command that lists the index
// files there (in the folder the path names, as the shell reads it); no
// table of zeros, no "problem" in a block's terms.
TEST_F(Check, ANameThatIsNoFileGetsTheListingCommand) {
  // The expected command depends on the shell: cmd gets backslashes and double quotes around a
  // blank, a POSIX shell gets the blank escaped with a backslash.
  const bool windows = platform::kPathStyle == platform::PathStyle::windows;
  const struct {
    const char* path;
    const char* folder;
    const char* listing;
  } cases[] = {
      {"nonexist.idx", "this folder", windows ? "dir /b *.idx" : "ls -- *.idx"},
      {"old/nonexist.idx", "its folder", windows ? "dir /b old\\*.idx" : "ls -- old/*.idx"},
      {"my bonds/nonexist.idx", "its folder", windows ? "dir /b \"my bonds\\*.idx\"" : "ls -- my\\ bonds/*.idx"},
  };
  for (const auto& c : cases)
    for (const char* command : {"check", "stats"}) {
      SCOPED_TRACE(std::string(command) + " " + c.path);
      auto r = run_bptool({command, c.path});
      EXPECT_EQ(r.exit_code, 1);
      // Empty output shows that stats stopped before printing its table and check before printing
      // a problem line.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("bptool: ") + c.path + ": there is no such file; the index files of " + c.folder +
                           " are listed by:\n    " + c.listing + "\n");
    }
}
