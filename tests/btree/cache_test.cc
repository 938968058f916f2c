// The block cache and the file's lifecycle: slot choice and write-back,
// isolation of indexes, re-reading after reopen, and what reaches the file.
#include "btree/internal.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

class Cache : public ScratchDir {};

int slot_of(RECPOS pos) {
  for (int i = 0; i < detail::kCacheSlots; ++i)
    if (detail::bt_buffer[i].block.brec() == pos) return i;
  return -1;
}

TEST_F(Cache, FirstBlockLoadedGoesToSlotOne) {
  write_two_levels("t.idx", 3);
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);  // first_key loads the leftmost leaf
  EXPECT_EQ(slot_of(block_pos(0)), 1);
  EXPECT_EQ(detail::cache_ptr, 1);
  close_index(&ix);
}

TEST_F(Cache, NinthDistinctBlockEvictsTheFirstWritingItBackWhenChanged) {
  write_two_levels("t.idx", 10);
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);  // leaf 0 in slot 1
  ENTRY e = entry("A0", 5);     // changes leaf 0 in the cache only
  ASSERT_EQ(add_key(&e, &ix), 1);
  EXPECT_EQ(block_keys(file_block("t.idx", block_pos(0))).size(), 2u);
  for (int i = 1; i <= 7; ++i) {  // seven more distinct blocks fill slots 2..7, 0
    ENTRY f = entry(std::string(1, static_cast<char>('A' + i)) + "a");
    ASSERT_EQ(find_key(&f, &ix), 1);
  }
  EXPECT_EQ(slot_of(block_pos(0)), 1);
  ENTRY ninth = entry("Ia");
  ASSERT_EQ(find_key(&ninth, &ix), 1);
  EXPECT_EQ(slot_of(block_pos(8)), 1);
  EXPECT_EQ(slot_of(block_pos(0)), -1);
  EXPECT_EQ(block_keys(file_block("t.idx", block_pos(0))), (std::vector<std::string>{"A0", "Aa", "Ab"}));
  close_index(&ix);
}

TEST_F(Cache, BlocksOfTwoIndexesNeverMix) {
  write_two_levels("one.idx", 3, "1");
  write_two_levels("two.idx", 3, "2");  // same positions, other keys
  IX_DESC a{}, b{};
  open_index("one.idx", &a, 0);
  open_index("two.idx", &b, 0);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) {
      std::string base(1, static_cast<char>('A' + i));
      ENTRY ea = entry(base + "a1"), eb = entry(base + "a2");
      EXPECT_EQ(find_key(&ea, &a), 1);
      EXPECT_EQ(find_key(&eb, &b), 1);
      EXPECT_EQ(key_of(ea), base + "a1");
      EXPECT_EQ(key_of(eb), base + "a2");
    }
  }
  close_index(&a);
  close_index(&b);
}

TEST_F(Cache, WalkingChangesNothingAndReopeningReadsEveryBlockAgain) {
  write_two_levels("t.idx", 5);
  const auto before = read_file("t.idx");
  auto walk = [] {
    IX_DESC ix{};
    auto reads0 = io_counters().reads, writes0 = io_counters().writes;
    open_index("t.idx", &ix, 0);
    ENTRY e{};
    int n = 0;
    while (next_key(&e, &ix) == 1) ++n;
    EXPECT_EQ(n, 14);
    buffer_flush(&ix);
    close_index(&ix);
    EXPECT_EQ(io_counters().writes, writes0);
    return io_counters().reads - reads0;
  };
  auto first = walk();
  EXPECT_EQ(first, 1u + 5u);  // header and root, then each leaf once
  EXPECT_EQ(walk(), first);
  EXPECT_EQ(read_file("t.idx"), before);
}

TEST_F(Cache, ASplitTakesTheLastFreedBlockFirstAndTheHeaderFollows) {
  // Root full of 30-byte keys; blocks 0 and 1 free, block 1 freed last.
  BlockSpec root;
  for (int i = 0; i < 26; ++i) {
    std::string k = "K" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    root.entries.push_back({k + std::string(30 - k.size(), 'x'), i});
  }
  BlockSpec free0, free1;
  free0.p0 = free1.p0 = btree::kFreeMark;
  write_index("t.idx", root, {free0, free1}, block_pos(1), 1);
  {  // free blocks: brec is the link, -1 ends the list
    auto bytes = read_file("t.idx");
    store_le32(bytes.data() + block_pos(1), block_pos(0));
    store_le32(bytes.data() + block_pos(0), -1);
    write_file("t.idx", bytes);
  }
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);
  ENTRY e = entry("K99", 1);
  ASSERT_EQ(add_key(&e, &ix), 1);
  EXPECT_EQ(ix.root.p0(), block_pos(0));                         // the old root's copy
  EXPECT_EQ(detail::ent_idxptr(&ix.root, 0), block_pos(1));      // the split's new block
  EXPECT_EQ(ix.dx.ff(), -1);
  close_index(&ix);
  auto bytes = read_file("t.idx");
  EXPECT_EQ(bytes.size(), 1030u + 2 * 1024);  // nothing appended
  EXPECT_EQ(load_le32(bytes.data() + 1024), -1);
  EXPECT_EQ(file_block("t.idx", block_pos(1)).brec(), block_pos(1));
}

TEST_F(Cache, AChangedFreeListAloneReachesTheFileAtFlush) {
  // Three levels; a full leaf under an interior block splits into the one
  // free block, so the root block stays as it was and only ff changes.
  auto k30 = [](int i) {
    std::string k = "A" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    return k + std::string(30 - k.size(), 'x');
  };
  BlockSpec root, inner, inner2, leaf, leaf2, leaf3, leaf4, spare;
  root.p0 = block_pos(0);
  root.entries.push_back({"Y", 1, block_pos(1)});
  inner.p0 = block_pos(2);
  inner.entries.push_back({"M", 2, block_pos(3)});
  inner2.p0 = block_pos(4);
  inner2.entries.push_back({"YY", 3, block_pos(5)});
  for (int i = 0; i < 26; ++i) leaf.entries.push_back({k30(i), i});
  leaf2.entries.push_back({"N", 4});
  leaf3.entries.push_back({"Y0", 5});
  leaf4.entries.push_back({"Z", 6});
  spare.p0 = btree::kFreeMark;
  write_index("t.idx", root, {inner, inner2, leaf, leaf2, leaf3, leaf4, spare}, block_pos(6), 3);
  {
    auto bytes = read_file("t.idx");
    store_le32(bytes.data() + block_pos(6), -1);
    write_file("t.idx", bytes);
  }
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);
  const auto file_before = read_file("t.idx");
  const std::vector<unsigned char> root_before(file_before.begin(), file_before.begin() + 1024);
  ENTRY e = entry("A99", 1);
  ASSERT_EQ(add_key(&e, &ix), 1);
  buffer_flush(&ix);
  auto bytes = read_file("t.idx");
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 1024), root_before);
  EXPECT_EQ(load_le32(bytes.data() + 1024), -1);
  EXPECT_EQ(bytes.size(), 1030u + 7 * 1024);
  EXPECT_EQ(file_block("t.idx", block_pos(6)).brec(), block_pos(6));
  EXPECT_EQ(block_keys(file_block("t.idx", block_pos(0))).size(), 2u);
  close_index(&ix);
}

}  // namespace
