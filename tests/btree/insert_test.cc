// File layout after making an index and adding keys: where entries land,
// when and how blocks split, and what add_key refuses.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "btree/check.h"
#include "btree/internal.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

class Insert : public ScratchDir {};

// A 30-byte key "K<nn>" padded with 'x': a 39-byte packed entry, so 26 of
// them fill a block to exactly 1014 bytes.
std::string k30(int n) {
  std::string k = "K" + std::string(n < 10 ? "0" : "") + std::to_string(n);
  return k + std::string(30 - k.size(), 'x');
}

// Makes "t.idx" holding k30(0..25) in its root, bend exactly 1014.
void fill_root(IX_DESC* ix) {
  make_index("t.idx", ix, 0);
  for (int i = 0; i < 26; ++i) {
    ENTRY e = entry(k30(i), i);
    ASSERT_EQ(add_key(&e, ix), 1);
  }
  ASSERT_EQ(ix->root.bend(), 1014);
}

TEST_F(Insert, MakeIndexWritesAnEmptyRootAndHeader) {
  write_file("t.idx", std::vector<unsigned char>(5000, 0xAB));  // truncated by make_index
  IX_DESC ix{};
  ASSERT_EQ(make_index("t.idx", &ix, 0), 1);
  auto bytes = read_file("t.idx");
  ASSERT_EQ(bytes.size(), 1030u);
  std::vector<unsigned char> head(bytes.begin(), bytes.begin() + 10);
  EXPECT_EQ(head, (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::vector<unsigned char> tail(bytes.begin() + 1024, bytes.end());
  EXPECT_EQ(tail, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 1, 0}));
  EXPECT_TRUE(std::all_of(bytes.begin() + 10, bytes.begin() + 1024, [](unsigned char c) { return c == 0; }));
  close_index(&ix);
}

TEST_F(Insert, FirstEntryGoesToTheRoot) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  ENTRY e = entry("ABC", 77);
  ASSERT_EQ(add_key(&e, &ix), 1);
  EXPECT_EQ(e.idxptr, -1);
  close_index(&ix);
  auto bytes = read_file("t.idx");
  ASSERT_EQ(bytes.size(), 1030u);
  BLOCK root = file_block("t.idx", 0);
  EXPECT_EQ(root.bend(), 12);
  EXPECT_EQ(detail::ent_recptr(&root, 0), 77);
  EXPECT_EQ(detail::ent_idxptr(&root, 0), -1);
  EXPECT_EQ(bytes[1028], 1);  // nl
}

TEST_F(Insert, ABlockFillsToItsLastByteAndOneMoreSplits) {
  struct Case {
    int last_key_len;
    bool splits;
  } cases[] = {{30, false}, {31, true}};
  for (const Case& c : cases) {
    reset_module();
    IX_DESC ix{};
    make_index("t.idx", &ix, 0);
    for (int i = 0; i < 25; ++i) {
      ENTRY e = entry(k30(i), i);
      ASSERT_EQ(add_key(&e, &ix), 1);
    }
    ENTRY last = entry("Z" + std::string(static_cast<std::size_t>(c.last_key_len - 1), 'z'), 99);
    ASSERT_EQ(add_key(&last, &ix), 1);
    close_index(&ix);
    auto size = read_file("t.idx").size();
    EXPECT_EQ(size, c.splits ? 1030u + 2 * 1024 : 1030u) << c.last_key_len;
    EXPECT_EQ(read_file("t.idx")[1028], c.splits ? 2 : 1);
  }
}

TEST_F(Insert, SplitOfTheRootPlacesUpperPartFirstAndOldRootCopySecond) {
  // The new key's place relative to the split point (entry 13, offset 507)
  // decides which entry moves up and where the new key lands.
  struct Case {
    const char* name;
    std::string key;
    std::string up;                     // the root's only entry after the split
    std::vector<std::string> lower, upper;
  };
  auto range = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(k30(i));
    return v;
  };
  auto with = [](std::vector<std::string> v, const std::string& k) {
    v.push_back(k);
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string at_m = k30(12) + "", before_m = k30(2), after_m = k30(20);
  const std::string n_at = "K12y" + std::string(26, 'y');  // between K12 and K13
  const std::string n_before = "K02y" + std::string(26, 'y');
  const std::string n_after = "K20y" + std::string(26, 'y');
  Case cases[] = {
      {"equal", n_at, n_at, range(0, 12), range(13, 25)},
      {"before", n_before, k30(13), with(range(0, 12), n_before), range(14, 25)},
      {"after", n_after, k30(13), range(0, 12), with(range(14, 25), n_after)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_module();
    IX_DESC ix{};
    fill_root(&ix);
    ENTRY e = entry(c.key, 500);
    ASSERT_EQ(add_key(&e, &ix), 1);
    close_index(&ix);
    ASSERT_EQ(read_file("t.idx").size(), 1030u + 2 * 1024);
    BLOCK root = file_block("t.idx", 0);
    EXPECT_EQ(block_keys(root), std::vector<std::string>{c.up});
    EXPECT_EQ(detail::ent_idxptr(&root, 0), 1030);
    EXPECT_EQ(root.p0(), 2054);
    EXPECT_EQ(read_file("t.idx")[1028], 2);
    BLOCK upper = file_block("t.idx", 1030), lower = file_block("t.idx", 2054);
    EXPECT_EQ(block_keys(lower), c.lower);
    EXPECT_EQ(block_keys(upper), c.upper);
    EXPECT_EQ(upper.brec(), 1030);
    EXPECT_EQ(lower.brec(), 2054);
    EXPECT_EQ(upper.p0(), -1);  // the moved-up entry's old child: a leaf's -1
    EXPECT_EQ(lower.p0(), -1);
  }
}

TEST_F(Insert, DuplicatesWalkNewestFirstAcrossSplits) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 1);
  const int n = 600;  // several leaves of equal keys
  for (int i = 1; i <= n; ++i) {
    ENTRY e = entry(i % 2 ? "DUP" : "DUQ", i);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  first_key(&ix);
  ENTRY e{};
  std::vector<int> dup, duq;
  while (next_key(&e, &ix) == 1) (key_of(e) == "DUP" ? dup : duq).push_back(e.recptr);
  ASSERT_EQ(dup.size() + duq.size(), static_cast<std::size_t>(n));
  EXPECT_TRUE(std::is_sorted(dup.rbegin(), dup.rend()));
  EXPECT_TRUE(std::is_sorted(duq.rbegin(), duq.rend()));
  EXPECT_EQ(dup.front(), n - 1);
  close_index(&ix);
}

TEST_F(Insert, APresentKeyIsRefusedWhereverItLies) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  for (int i = 0; i < 200; ++i) {
    ENTRY e = entry(k30(i % 100) + std::to_string(i), i);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  buffer_flush(&ix);
  auto before = read_file("t.idx");
  std::string interior = block_keys(ix.root).front();
  BLOCK leaf = file_block("t.idx", ix.root.p0());
  ASSERT_EQ(leaf.p0(), -1);
  std::string in_leaf = block_keys(leaf).back();
  for (const std::string& k : {interior, in_leaf}) {
    ENTRY e = entry(k, 12345);
    EXPECT_EQ(add_key(&e, &ix), 0) << k;
    EXPECT_EQ(e.idxptr, -1);
  }
  buffer_flush(&ix);
  EXPECT_EQ(read_file("t.idx"), before);
  close_index(&ix);
}

TEST_F(Insert, KeysOrderAsUnsignedBytesWithPrefixesFirst) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  const std::vector<std::string> sorted = {"", "AB", "ABC", "ABD", "Z", "a", "z", "\xE9t\xE9"};
  std::vector<std::string> shuffled = {"z", "ABD", "\xE9t\xE9", "", "a", "ABC", "Z", "AB"};
  for (const auto& k : shuffled) {
    ENTRY e = entry(k, 1);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  std::vector<std::string> got;
  first_key(&ix);
  ENTRY e{};
  while (next_key(&e, &ix) == 1) got.push_back(key_of(e));
  EXPECT_EQ(got, sorted);
  close_index(&ix);
}

// Neighbours that share their first bytes and differ only at their end,
// at every length a key is copied out in pieces: each comes back whole and
// NUL-ended into an entry that still holds its neighbour, forwards and
// backwards.
TEST_F(Insert, AWalkWithOneEntryGetsEveryKeyWholeWhateverTheEntryHeld) {
  std::vector<std::string> sorted = {"abc",       "abcd",       "abcde",           "abcdf",
                                     "abcdefg",   "abcdefgh",   "abcdefgi",        "abcdefgz",
                                     "abcdefghi", "abcdefghij", "abcdefghijklmno", "abcdefghijklmnp",
                                     "abcdefghijklmnop", "abcdefghijklmnoq", "abcdefghijklmnopq"};
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  for (const auto& k : sorted) {
    ENTRY e = entry(k, 1);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> forward, backward;
  ENTRY e = entry(std::string(20, 'q'));
  first_key(&ix);
  while (next_key(&e, &ix) == 1) forward.push_back(key_of(e));
  last_key(&ix);
  while (prev_key(&e, &ix) == 1) backward.push_back(key_of(e));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, sorted);
  EXPECT_EQ(backward, sorted);
  close_index(&ix);
}

TEST_F(Insert, KeysBeyondTheLimitAreRefusedAndNeverFound) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  std::string k99(99, 'q');
  ENTRY ok = entry(k99, 1);
  ASSERT_EQ(add_key(&ok, &ix), 1);
  ENTRY other = entry("m", 2);
  ASSERT_EQ(add_key(&other, &ix), 1);
  ENTRY probe = entry("m");
  ASSERT_EQ(find_key(&probe, &ix), 1);  // the cursor is now on "m"
  const POS cursor = ix.pos[ix.level];

  ENTRY no_nul{};
  std::memset(no_nul.key, 'q', sizeof no_nul.key);  // 100 bytes, no NUL
  no_nul.recptr = 3;
  EXPECT_EQ(add_key(&no_nul, &ix), 0);
  EXPECT_EQ(ix.pos[ix.level].coffset, cursor.coffset);
  ENTRY after{};
  ASSERT_EQ(next_key(&after, &ix), 1);  // the cursor did not move
  EXPECT_EQ(key_of(after), k99);

  ENTRY look = no_nul;
  EXPECT_EQ(find_key(&look, &ix), 0);
  look = no_nul;
  EXPECT_EQ(find_exact(&look, &ix), 0);
  look = no_nul;
  EXPECT_EQ(locate_key(&look, &ix), -2);  // nothing sorts after 100 q's
  close_index(&ix);
  EXPECT_EQ(read_file("t.idx").size(), 1030u);
}

// Eight levels whose every block is full: a path of blocks each naming the
// next one as all its children (the library follows only the path).
void write_eight_full_levels(int root_entries) {
  auto key99 = [](char c, int i) { return std::string(1, c) + std::to_string(i) + std::string(97, 'k'); };
  std::vector<BlockSpec> blocks;
  BlockSpec root;
  root.p0 = block_pos(0);
  for (int i = 0; i < root_entries; ++i) root.entries.push_back({key99('B', i), i, block_pos(0)});
  for (int level = 1; level <= 7; ++level) {
    BlockSpec b;
    bool leaf = level == 7;
    b.p0 = leaf ? -1 : block_pos(level);
    for (int i = 0; i < 9; ++i) b.entries.push_back({key99('B', i), i, leaf ? -1 : block_pos(level)});
    if (leaf) b.entries.push_back({"C" + std::string(32, 'c'), 99, -1});  // bend 1014
    blocks.push_back(b);
  }
  write_index("deep.idx", root, blocks, -1, 8);
}

TEST_F(Insert, AnInsertionThatWouldNeedANinthLevelIsRefused) {
  struct Case {
    int root_entries;
    int result;
  } cases[] = {{9, 0}, {1, 1}};  // a full root must split; a roomy one takes the entry
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root_entries);
    reset_module();
    write_eight_full_levels(c.root_entries);
    auto before = read_file("deep.idx");
    IX_DESC ix{};
    open_index("deep.idx", &ix, 0);
    ENTRY e = entry("A", 1);
    EXPECT_EQ(add_key(&e, &ix), c.result);
    close_index(&ix);
    auto after = read_file("deep.idx");
    if (c.result == 0) EXPECT_EQ(after, before);
    else EXPECT_GT(after.size(), before.size());
    EXPECT_EQ(after[1028], 8);
  }
}

}  // namespace

namespace {

TEST_F(Insert, BackwardStepsSeeTheBlockAsChangedSinceTheLastStep) {
  // One leaf; a backward walk learns its layout, then entries before the
  // cursor change length and place, and the walk must see the new layout.
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  const std::vector<std::string> keys = {"a", "b" + std::string(60, 'b'), "c", "d", "e", "f", "g"};
  for (const auto& k : keys) {
    ENTRY e = entry(k, 1);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  last_key(&ix);
  ENTRY e{};
  ASSERT_EQ(prev_key(&e, &ix), 1);
  ASSERT_EQ(prev_key(&e, &ix), 1);
  EXPECT_EQ(key_of(e), "f");
  ENTRY gone = entry(keys[1]);
  ASSERT_EQ(delete_key(&gone, &ix), 1);
  ENTRY shorter = entry("bb", 2);
  ASSERT_EQ(add_key(&shorter, &ix), 1);
  ENTRY here = entry("f");
  ASSERT_EQ(find_key(&here, &ix), 1);
  std::vector<std::string> back;
  while (prev_key(&e, &ix) == 1) back.push_back(key_of(e));
  EXPECT_EQ(back, (std::vector<std::string>{"e", "d", "c", "bb", "a"}));
  close_index(&ix);
}

}  // namespace

// A root that collapsed keeps its old child's position in its brec, which
// the format says nobody reads.  Here that position is the second block on
// the free list, so a root split takes 1030 for its new block and then
// 2054, the stale brec, for the old root's copy.
TEST_F(Insert, ARootSplitAfterACollapseTakesBothBlocksFromTheFreeList) {
  set_stop_handler([](int msg, RECPOS n) {
    throw std::runtime_error(std::string(kErrorText[msg]) + " " + std::to_string(n));
  });
  auto key = [](int n) {
    std::string k = "K" + std::to_string(n);
    return k + std::string(99 - k.size(), '.');
  };
  BlockSpec leaf;
  for (int i = 1; i <= 9; ++i) leaf.entries.push_back({key(i), i});
  std::vector<unsigned char> bytes(3078);
  BLOCK root = make_block(2054, leaf);
  BLOCK free1 = make_block(2054, BlockSpec{btree::kFreeMark, {}});  // brec: the link
  BLOCK free2 = make_block(-1, BlockSpec{btree::kFreeMark, {}});
  IX_DISK dx;
  dx.set_ff(1030);
  dx.set_nl(1);
  std::memcpy(bytes.data(), &root, 1024);
  std::memcpy(bytes.data() + 1024, &dx, 6);
  std::memcpy(bytes.data() + 1030, &free1, 1024);
  std::memcpy(bytes.data() + 2054, &free2, 1024);
  write_file("t.idx", bytes);
  ASSERT_TRUE(check_file("t.idx").ok());

  IX_DESC ix{};
  open_index("t.idx", &ix, 0);
  ENTRY e = entry(key(10), 10);
  int r = 0;
  EXPECT_NO_THROW(r = add_key(&e, &ix)) << "the add stopped the library";
  EXPECT_EQ(r, 1);
  EXPECT_NO_THROW(close_index(&ix));

  CheckReport rep = check_file("t.idx");
  for (const auto& p : rep.problems) ADD_FAILURE() << p.block << ": " << p.what;
  EXPECT_EQ(rep.stats.levels, 2);
  EXPECT_EQ(rep.stats.entries, 10);
  EXPECT_EQ(rep.stats.free_blocks, 0);
  EXPECT_EQ(read_file("t.idx").size(), 3078u);
  BLOCK after = file_block("t.idx", 0);
  EXPECT_EQ(detail::ent_idxptr(&after, 0), 1030);
  EXPECT_EQ(after.p0(), 2054);
}
