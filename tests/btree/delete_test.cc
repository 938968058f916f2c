// Deletion on hand-built two-level trees: the half-full threshold, merging
// and moving with the chosen neighbour, replacing an interior entry, the
// root's collapse, and the free list that later splits reuse.
#include "btree/check.h"
#include "btree/internal.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

// Runs deletions against a small t.idx in a scratch directory. Most tests build a two-level tree
// from run() and write_tree(), delete one key through delete_and_close(), then read blocks back
// from the file, so they judge what was written and not what the cache holds. The last two tests
// start from an empty index and stay on one root block.
class Delete : public ScratchDir {};

// n entries of `len` packed bytes whose keys start with `prefix` and sort
// in the order made.
std::vector<BlockSpec::E> run(const std::string& prefix, int n, int len = 39) {
  std::vector<BlockSpec::E> v;
  for (int i = 0; i < n; ++i) {
    std::string k = prefix + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
    k.resize(static_cast<std::size_t>(len - 9), '.');
    v.push_back({k, static_cast<RECPOS>(v.size())});
  }
  return v;
}

// Entries are joined as given, without sorting, so the operands must already be in key order.
// Recptrs restart at 0 in each run and may repeat across the join.
std::vector<BlockSpec::E> operator+(std::vector<BlockSpec::E> a, const std::vector<BlockSpec::E>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Root separators with their right-hand children; leaves[0] is p0.
void write_tree(const std::vector<std::string>& separators, const std::vector<std::vector<BlockSpec::E>>& leaves) {
  BlockSpec root;
  root.p0 = block_pos(0);
  for (std::size_t i = 0; i < separators.size(); ++i)
    root.entries.push_back({separators[i], static_cast<RECPOS>(900 + i), block_pos(static_cast<int>(i + 1))});
  std::vector<BlockSpec> blocks;
  // A p0 of -1 makes the block a leaf.
  for (const auto& l : leaves) blocks.push_back(BlockSpec{-1, l});
  write_index("t.idx", root, blocks, -1, 2);
}

std::vector<std::string> keys(const std::vector<BlockSpec::E>& v) {
  std::vector<std::string> k;
  for (const auto& e : v) k.push_back(e.key);
  return k;
}

// Deletes key (recptr ignored: no duplicates) and closes; the file stays.
void delete_and_close(const std::string& key) {
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);
  ENTRY e = entry(key, 0);
  ASSERT_EQ(delete_key(&e, &ix), 1);
  EXPECT_EQ(key_of(e), key);
  close_index(&ix);
  // The structure check runs after closing because changes may sit in the cache until then.
  CheckReport rep = check_file("t.idx");
  for (const auto& p : rep.problems) ADD_FAILURE() << p.block << ": " << p.what;
}

TEST_F(Delete, ABlockBelowHalfFullIsCombinedAndOneAtHalfIsNot) {
  // The victim's leaf keeps 468 bytes plus a filler of 38 or 39 bytes.
  struct Case {
    int filler_len, left;
    bool combined;
  } cases[] = {{38, 506, true}, {39, 507, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    reset_module();
    // Twelve entries of 39 bytes make 468. The filler key "Afaa..." sorts after them and before
    // "Ag", the victim, so deleting "Ag" leaves 468 + 38 = 506 or 468 + 39 = 507. Half of the
    // 1014-byte entry area is 507.
    auto u = run("A", 12) + run("Af", 1, c.filler_len) + std::vector<BlockSpec::E>{{"Ag", 7}};
    auto k = run("C", 2);
    write_tree({"B", "D"}, {u, k, run("E", 2)});
    delete_and_close("Ag");
    BLOCK root = file_block("t.idx", 0);
    BLOCK leaf = file_block("t.idx", block_pos(0));
    if (c.combined) {
      EXPECT_EQ(block_keys(root), std::vector<std::string>{"D"});
      // The merged leaf holds its own 506 bytes, the separator "B" (1 + 9 bytes) and the
      // neighbour's two entries: 506 + 10 + 78 = 594.
      EXPECT_EQ(leaf.bend(), c.left + 10 + 2 * 39);
    } else {
      EXPECT_EQ(block_keys(root), (std::vector<std::string>{"B", "D"}));
      EXPECT_EQ(leaf.bend(), c.left);
    }
  }
}

TEST_F(Delete, MergeWithTheRightNeighbourOrNothingByTheSizeRule) {
  // u + s + k < 1014 merges; 468 + 39 + 507 = 1014 does nothing at all.
  const std::string sep = std::string("B") + std::string(29, '.');  // 39 bytes packed
  struct Case {
    // Entries left in the leaf once "Az" is gone: 11 give 429 bytes and 429 + 39 + 507 = 975,
    // which merges; 12 give 468 and reach exactly 1014, which does not.
    int u_entries;
    bool merges;
  } cases[] = {{11, true}, {12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u_entries);
    reset_module();
    auto u = run("A", c.u_entries) + std::vector<BlockSpec::E>{{"Az", 5}};
    auto k = run("C", 13);  // 507 bytes
    write_tree({sep, "D"}, {u, k, run("E", 2)});
    const auto before = read_file("t.idx");
    delete_and_close("Az");
    BLOCK root = file_block("t.idx", 0), left = file_block("t.idx", block_pos(0));
    BLOCK right = file_block("t.idx", block_pos(1));
    auto after = read_file("t.idx");
    if (!c.merges) {
      // The leaf stays below half full, which is a legal outcome when the neighbour can neither
      // merge nor give.
      EXPECT_EQ(left.bend(), 468);
      EXPECT_EQ(block_keys(root), (std::vector<std::string>{sep, "D"}));
      EXPECT_EQ(block_keys(right), keys(k));
      continue;
    }
    EXPECT_EQ(left.bend(), 975);
    // A merge keeps key order: the left leaf's entries, the separator brought down from the root,
    // then the right leaf's entries.
    auto want = keys(run("A", 11));
    want.push_back(sep);
    for (const auto& x : keys(k)) want.push_back(x);
    EXPECT_EQ(block_keys(left), want);
    EXPECT_EQ(detail::ent_idxptr(&left, 11 * 39), -1);  // the separator took K's old p0
    EXPECT_EQ(block_keys(root), std::vector<std::string>{"D"});
    EXPECT_EQ(right.p0(), btree::kFreeMark);
    EXPECT_EQ(right.brec(), -1);                            // the old ff
    EXPECT_EQ(load_le32(after.data() + 1024), block_pos(1));  // the new ff
    // The freed block stays in the file, on the free list, so the length does not change.
    EXPECT_EQ(after.size(), before.size());
  }
}

TEST_F(Delete, MovingOneEntryThroughTheParent) {
  const std::string sep = std::string("B") + std::string(29, '.');
  {
    SCOPED_TRACE("from the right");
    auto u = run("A", 12) + std::vector<BlockSpec::E>{{"Az", 5}};
    // Merging would need 468 + 39 + 546 = 1053 bytes. Moving one entry leaves both leaves at 507:
    // the separator comes down to the left leaf and the right leaf's first entry goes up in its
    // place.
    auto k = run("C", 14);  // 546 bytes: too much to merge, enough to give
    write_tree({sep, "D"}, {u, k, run("E", 2)});
    delete_and_close("Az");
    BLOCK root = file_block("t.idx", 0), left = file_block("t.idx", block_pos(0));
    BLOCK right = file_block("t.idx", block_pos(1));
    auto want = keys(run("A", 12));
    want.push_back(sep);
    EXPECT_EQ(block_keys(left), want);
    EXPECT_EQ(block_keys(root), (std::vector<std::string>{k[0].key, "D"}));
    EXPECT_EQ(detail::ent_idxptr(&root, 0), block_pos(1));  // T keeps S's child
    auto rest = keys(k);
    rest.erase(rest.begin());
    EXPECT_EQ(block_keys(right), rest);
  }
  reset_module();
  {
    SCOPED_TRACE("from the left (the last child)");
    auto l = run("A", 14);
    // The underfull leaf is the root's last child, so it has no right neighbour and the left one
    // gives. The movement is mirrored: the separator goes to the front of the right leaf and the
    // left leaf's last entry goes up.
    auto u = run("C", 12) + std::vector<BlockSpec::E>{{"Cz", 5}};
    write_tree({sep}, {l, u});
    delete_and_close("Cz");
    BLOCK root = file_block("t.idx", 0), left = file_block("t.idx", block_pos(0));
    BLOCK right = file_block("t.idx", block_pos(1));
    auto want = keys(run("C", 12));
    want.insert(want.begin(), sep);
    EXPECT_EQ(block_keys(right), want);
    EXPECT_EQ(block_keys(root), std::vector<std::string>{l.back().key});
    // Only the separator's key is exchanged; its child is still the right leaf.
    EXPECT_EQ(detail::ent_idxptr(&root, 0), block_pos(1));
    EXPECT_EQ(block_keys(left), keys(run("A", 13)));
  }
}

TEST_F(Delete, TheRightNeighbourIsChosenEvenWhenOnlyTheLeftCouldHelp) {
  const std::string sep = std::string("C") + std::string(29, '.');
  // Merging to the left would fit easily, 78 + 10 + 468 = 556 bytes, yet the left leaf must come
  // out unchanged.
  auto small_left = run("A", 2);
  auto u = run("B", 12) + std::vector<BlockSpec::E>{{"Bz", 5}};
  auto k = run("D", 13);  // 468 + 39 + 507: nothing to do on the right
  write_tree({"B", sep}, {small_left, u, k});
  const auto before = read_file("t.idx");
  delete_and_close("Bz");
  EXPECT_EQ(file_block("t.idx", block_pos(1)).bend(), 468);
  EXPECT_EQ(block_keys(file_block("t.idx", block_pos(0))), keys(small_left));
  EXPECT_EQ(block_keys(file_block("t.idx", 0)), (std::vector<std::string>{"B", sep}));
}

TEST_F(Delete, AnInteriorEntryIsReplacedByItsSuccessor) {
  // Fourteen entries make 546 bytes, so losing the first one leaves 507, exactly half. With
  // thirteen, the leaf would drop below half and rebalancing would blur the result.
  auto k = run("C", 14);
  write_tree({"B"}, {run("A", 14), k});
  delete_and_close("B");
  BLOCK root = file_block("t.idx", 0);
  EXPECT_EQ(block_keys(root), std::vector<std::string>{k[0].key});
  // The successor brings its own recptr up, while the child pointer stays with the position in the
  // root.
  EXPECT_EQ(detail::ent_recptr(&root, 0), k[0].recptr);
  EXPECT_EQ(detail::ent_idxptr(&root, 0), block_pos(1));
  auto rest = keys(k);
  rest.erase(rest.begin());
  EXPECT_EQ(block_keys(file_block("t.idx", block_pos(1))), rest);
}

TEST_F(Delete, TheRootCollapsesAndLaterSplitsReuseBothFreedBlocks) {
  write_tree({"B"}, {run("A", 3), run("C", 3)});
  delete_and_close(run("A", 3)[0].key);  // the two leaves merge; the root loses "B"
  auto bytes = read_file("t.idx");
  BLOCK root = file_block("t.idx", 0);
  EXPECT_EQ(root.p0(), -1);
  // Two entries left of the first leaf, the separator "B" and three of the second; they now live
  // in the root block itself.
  EXPECT_EQ(block_keys(root).size(), 6u);
  EXPECT_EQ(bytes[1028], 1);                                // nl
  EXPECT_EQ(load_le32(bytes.data() + 1024), block_pos(0));  // ff: the merged block
  // The right leaf is freed by the merge and the merged leaf by the collapse, so the list runs
  // from block 0 to block 1 and ends there.
  EXPECT_EQ(file_block("t.idx", block_pos(0)).brec(), block_pos(1));
  EXPECT_EQ(file_block("t.idx", block_pos(0)).p0(), btree::kFreeMark);
  EXPECT_EQ(file_block("t.idx", block_pos(1)).brec(), -1);

  // A root split then takes the first free block for its new block and
  // the second for the old root's copy.
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);
  // The root holds 78 + 10 + 117 = 205 bytes and each new entry takes 54. Fourteen fit, reaching
  // 961; the fifteenth would need 1015 and splits the root, which ends the loop. Counting from
  // 1000 keeps the keys equally long and ascending.
  for (int i = 0; ix.dx.nl() == 1; ++i) {
    ENTRY e = entry("D" + std::string(40, 'x') + std::to_string(1000 + i), i);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  EXPECT_EQ(detail::ent_idxptr(&ix.root, 0), block_pos(0));
  EXPECT_EQ(ix.root.p0(), block_pos(1));
  EXPECT_EQ(ix.dx.ff(), -1);
  close_index(&ix);
  EXPECT_EQ(read_file("t.idx").size(), bytes.size());
  EXPECT_TRUE(check_file("t.idx").ok());
}

TEST_F(Delete, EntriesGoOneByOneAndAbsentOnesChangeNothing) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 1);
  for (RECPOS r : {1, 2, 3}) {
    ENTRY e = entry("X", r);
    ASSERT_EQ(add_key(&e, &ix), 1);
  }
  // Flushing first puts the three entries in the file, so the comparison below can show a stray
  // write.
  buffer_flush(&ix);
  const auto before = read_file("t.idx");
  // One pair has a present key with an absent recptr, the other an absent key with a present
  // recptr. Both must match in an index with duplicates.
  for (auto [k, r] : {std::pair<std::string, RECPOS>{"X", 4}, {"Y", 1}}) {
    ENTRY e = entry(k, r);
    EXPECT_EQ(delete_key(&e, &ix), 0);
  }
  buffer_flush(&ix);
  EXPECT_EQ(read_file("t.idx"), before);

  ENTRY two = entry("X", 2);
  ASSERT_EQ(delete_key(&two, &ix), 1);
  first_key(&ix);
  std::vector<RECPOS> left;
  for (ENTRY e{}; next_key(&e, &ix) == 1;) left.push_back(e.recptr);
  // Equal keys come back here in the reverse of the order they were added.
  EXPECT_EQ(left, (std::vector<RECPOS>{3, 1}));
  for (RECPOS r : {3, 1}) {
    ENTRY e = entry("X", r);
    ASSERT_EQ(delete_key(&e, &ix), 1);
  }
  // An empty root with no child is a valid index, though any other block with no entries is
  // refused.
  EXPECT_EQ(ix.root.bend(), 0);
  EXPECT_EQ(ix.root.p0(), -1);
  EXPECT_EQ(ix.dx.nl(), 1);
  close_index(&ix);
  // Just the root block and the header: no further block was ever needed.
  EXPECT_EQ(read_file("t.idx").size(), 1030u);
}

TEST_F(Delete, WithoutDuplicatesTheRecptrIsNotCompared) {
  IX_DESC ix{};
  make_index("t.idx", &ix, 0);
  ENTRY e = entry("K", 42);
  ASSERT_EQ(add_key(&e, &ix), 1);
  ENTRY d = entry("K", 7);
  ASSERT_EQ(delete_key(&d, &ix), 1);
  // The caller's recptr is overwritten with the one stored in the deleted entry.
  EXPECT_EQ(d.recptr, 42);
  close_index(&ix);
}

// After a deletion the cursor rests where searching for the key again
// puts it, whether the deletion went the short way (a leaf that stays half
// full) or not: next_key then gives what follows that place.  A file made
// with duplicates and opened without them may hold the key twice; the
// search then rests on the other one.
TEST_F(Delete, TheCursorRestsWhereSearchingForTheKeyAgainPutsIt) {
  const auto key = [](int i) {
    std::string k = "k" + std::to_string(100 + i);
    return k + std::string(30 - k.size(), 'x');
  };
  struct Case {
    const char* name;
    bool twice;  // key(120) added twice, the file made with duplicates
    int deleted, next;
  } cases[] = {
      {"a key once", false, 120, 121},
      {"a key held twice in a file made with duplicates", true, 120, 121},
      {"the first key", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IX_DESC ix{};
    make_index("t.idx", &ix, c.twice ? 1 : 0);
    // Evens, then odds: leaves fill before they split, so most stay half
    // full when one entry goes.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = pass; i < 200; i += 2) {
        ENTRY e = entry(key(i), i);
        ASSERT_EQ(add_key(&e, &ix), 1);
      }
    if (c.twice) {
      ENTRY e = entry(key(120), 1000);
      ASSERT_EQ(add_key(&e, &ix), 1);
    }
    close_index(&ix);
    open_index("t.idx", &ix, 0);
    ENTRY d = entry(key(c.deleted));
    ASSERT_EQ(delete_key(&d, &ix), 1);
    ENTRY after{};
    ASSERT_EQ(next_key(&after, &ix), 1);
    // What a search for the key puts the cursor before.
    ENTRY again = entry(key(c.deleted));
    const int found = find_key(&again, &ix);
    ENTRY expected{};
    ASSERT_EQ(next_key(&expected, &ix), 1);
    EXPECT_EQ(found, c.twice ? 1 : 0);
    EXPECT_EQ(key_of(after), key(c.next));
    EXPECT_EQ(key_of(after), key_of(expected));
    close_index(&ix);
  }
}

// A damaged file whose root names an interior block beside a leaf: the
// leaf, merged with it, holds children of both kinds.  Written back while
// the index stays open, it is not taken as checked: reading it again stops
// with its position, as reading the damaged bytes from the file would.
TEST_F(Delete, ABlockMergedWithANeighbourOfTheOtherKindIsCheckedWhenReadAgain) {
  BlockSpec root;
  root.p0 = block_pos(0);
  root.entries.push_back({"B", 900, block_pos(1)});
  std::vector<BlockSpec> blocks{BlockSpec{-1, run("A", 12) + std::vector<BlockSpec::E>{{"Az", 5}}},
                                BlockSpec{block_pos(2), {{"Cm", 6, block_pos(2)}}}, BlockSpec{-1, {{"Ca", 7}}}};
  // Nine more leaves: reading them takes every slot, so the merged block
  // is written back and read again.
  for (int i = 0; i < 9; ++i) {
    const std::string sep(1, static_cast<char>('D' + i));
    root.entries.push_back({sep, static_cast<RECPOS>(901 + i), block_pos(3 + i)});
    blocks.push_back(BlockSpec{-1, {{sep + "a", 10 + i}}});
  }
  write_index("t.idx", root, blocks, -1, 2);
  ChildResult r = run_child([] {
    IX_DESC ix{};
    open_index("t.idx", &ix, 0);
    ENTRY gone = entry("Az");
    if (delete_key(&gone, &ix) != 1) std::exit(3);
    for (int i = 0; i < 9; ++i) {
      ENTRY e = entry(std::string(1, static_cast<char>('D' + i)) + "a");
      if (find_key(&e, &ix) != 1) std::exit(4);
    }
    ENTRY again = entry("Aa");
    find_key(&again, &ix);
    std::exit(0);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, stop_line(kErrorText[1], block_pos(0)));
}

}  // namespace
