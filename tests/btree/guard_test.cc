// The guards of insertion and deletion, each on a hand-built file that
// shows it: the ninth level an insertion, a replacement or a move between
// blocks would need in a tree of eight; the split rule's exact fit with
// entries of several lengths, for an insertion and for a replacement that
// splits its own block; a neighbour that aliases the block being
// combined.  Each table holds the case the guard must refuse beside the
// nearest case it must let through, so moving a limit by one shows too.
#include <string>
#include <vector>

#include "btree/internal.h"
#include "platform/file.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

struct Stop {
  int msg;
  RECPOS number;
};

class Guard : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    set_stop_handler([](int msg, RECPOS n) { throw Stop{msg, n}; });
  }
};

using Entries = std::vector<BlockSpec::E>;

// Entries of `total` packed bytes, `most` bytes each but the last (no one
// shorter than 12), whose keys start with `prefix`, sort in the order made
// and name `child`.
Entries fill(const std::string& prefix, int total, RECPOS child, int most = 108) {
  Entries v;
  auto add = [&](int len) {
    std::string k = prefix + static_cast<char>('a' + v.size() / 26) + static_cast<char>('a' + v.size() % 26);
    k.resize(static_cast<std::size_t>(len - kEntryOverhead), '.');
    v.push_back({k, static_cast<RECPOS>(v.size()), child});
  };
  while (total > most) {
    const int take = total - most >= 12 ? most : total - 12;
    add(take);
    total -= take;
  }
  add(total);
  return v;
}

// A key of `len` packed bytes: `head` padded with `pad`.
std::string key_of_len(const std::string& head, int len, char pad = '.') {
  std::string k = head;
  k.resize(static_cast<std::size_t>(len - kEntryOverhead), pad);
  return k;
}

// Writes t.idx from a path of blocks, root first: each block's p0 but the
// last one's names the next block on the path; `more` follow the path in
// the file (the first at after_path(path.size(), 0)).
void write_path(std::vector<BlockSpec> path, int nl, const std::vector<BlockSpec>& more = {}) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) path[i].p0 = block_pos(static_cast<int>(i));
  std::vector<BlockSpec> blocks(path.begin() + 1, path.end());
  blocks.insert(blocks.end(), more.begin(), more.end());
  write_index("t.idx", path[0], blocks, -1, nl);
}
RECPOS after_path(std::size_t path_len, int j) { return block_pos(static_cast<int>(path_len) - 1 + j); }

int levels_of(const std::vector<unsigned char>& file) { return file[1028] | file[1029] << 8; }

// Opens t.idx, makes one call on it and closes it.  The call must give
// `result` without stopping; a refusal (0) leaves the file as it was, and
// the tree has eight levels afterwards either way.
void expect_call(int (*call)(ENTRY*, IX_DESC*), ENTRY e, int result) {
  const auto before = read_file("t.idx");
  IX_DESC ix{};
  open_index("t.idx", &ix, 0);
  int r = -1;
  ASSERT_NO_THROW(r = call(&e, &ix));
  EXPECT_EQ(r, result);
  ASSERT_NO_THROW(close_index(&ix));
  const auto after = read_file("t.idx");
  EXPECT_EQ(levels_of(after), 8);
  if (result == 0) {
    EXPECT_EQ(after, before);
  }
}

// ---- insertion: the guard against a ninth level, at the split rule's edge ----

// Eight levels: every block above the leaf's parent P full (1014 bytes), P
// with `room` bytes free, and a leaf of entries of several lengths that the
// new entry splits.  The entry going up is the leaf's middle entry (77
// bytes) or the new entry itself when it lands on the split point; the add
// is done when P takes that entry, and must be refused when P cannot,
// since every block from P up would then split.
TEST_F(Guard, AnInsertionIsRefusedExactlyWhenItsSplitsWouldReachAFullRoot) {
  // Leaf: ten 50-byte entries (0..450), the middle one of 77 bytes at 500,
  // four of 107: bend 1005, split point 500 (the last start before 506).
  Entries leaf;
  for (int i = 0; i < 10; ++i) leaf.push_back({key_of_len("B" + std::to_string(10 + i), 50), i});
  leaf.push_back({key_of_len("C", 77), 10});
  for (int i = 0; i < 4; ++i) leaf.push_back({key_of_len("D" + std::to_string(i), 107), 11 + i});
  // Leaf: nine 50-byte entries, one of 56 at 450, the middle one of 77 at
  // 506, three of 107 and one of 102: bend 1006, so the middle entry starts
  // 3 bytes past half the bend and is still the last start before 507.
  Entries past_half;
  for (int i = 0; i < 10; ++i) past_half.push_back({key_of_len("B" + std::to_string(10 + i), i < 9 ? 50 : 56), i});
  past_half.push_back({key_of_len("C", 77), 10});
  for (int i = 0; i < 4; ++i) past_half.push_back({key_of_len("D" + std::to_string(i), i < 3 ? 107 : 102), 11 + i});
  struct Case {
    const char* name;
    const Entries* leaf;
    std::string key;  // lands before the first entry, or on the split point
    int room;         // free bytes in P
    int result;
  } cases[] = {
      {"the middle entry goes up and fits exactly", &leaf, "A", 77, 1},
      {"the middle entry goes up, one byte too many", &leaf, "A", 76, 0},
      {"the new entry goes up and fits exactly", &leaf, key_of_len("B20", 69), 69, 1},
      {"the new entry goes up, one byte too many", &leaf, key_of_len("B20", 69), 68, 0},
      {"the middle entry 3 bytes past half goes up and fits exactly", &past_half, "A", 77, 1},
      {"the middle entry 3 bytes past half goes up, one byte too many", &past_half, "A", 76, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_module();
    const RECPOS leaf_at = block_pos(6);
    std::vector<BlockSpec> path;
    for (int level = 0; level < 6; ++level) path.push_back({-1, fill("Y", kEntryArea, leaf_at)});
    path.push_back({-1, fill("X", kEntryArea - c.room, leaf_at)});
    path.push_back({-1, *c.leaf});
    write_path(path, 8);
    const auto size = read_file("t.idx").size();
    expect_call(add_key, entry(c.key, 99), c.result);
    if (c.result == 1) {
      EXPECT_EQ(read_file("t.idx").size(), size + kBlockSize);  // the leaf's new half only
      EXPECT_EQ(file_block("t.idx", block_pos(5)).bend(), kEntryArea);
    }
  }
}

// ---- deletion: replacing an interior entry by its longer successor ----

// The root holds a 10-byte entry "M" among nine of 108 bytes (982 bytes);
// its successor, first in the leftmost leaf below it, is 108 bytes long,
// so the replacement splits the root.  Allowed in a tree of seven levels
// (it grows to eight), refused in one of eight.
TEST_F(Guard, DeletingAnInteriorEntryIsRefusedWhenItsSuccessorWouldNeedANinthLevel) {
  struct Case {
    int levels;
    int result;
  } cases[] = {{8, 0}, {7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    reset_module();
    const RECPOS first = block_pos(0);
    BlockSpec root;
    root.entries = fill("A", 4 * 108, first);
    root.entries.push_back({"M", 500, first});
    for (const auto& e : fill("Z", 5 * 108, first)) root.entries.push_back(e);
    std::vector<BlockSpec> path{root};
    for (int level = 1; level < c.levels - 1; ++level) path.push_back({-1, {{"N", 0, first}}});
    // The leaf keeps more than half once the successor has left it.
    Entries leaf{{key_of_len("M", 108, 'm'), 1}};
    for (const auto& e : fill("Mn", 5 * 108, -1)) leaf.push_back(e);
    path.push_back({-1, leaf});
    write_path(path, c.levels);
    expect_call(delete_key, entry("M"), c.result);
  }
}

// The replaced entry X lies one level above the leaves, in a full block Q
// that its 108-byte successor splits; Q's parent P has `room` bytes free
// and every block above P is full.  The guard works out Q's split on Q
// without X, where the successor takes X's place: when X's place is that
// split point, the successor itself goes up (108 bytes); otherwise Q's
// middle entry does (77 bytes).  Seen from the entry after X's place (where
// an insertion would go) the points differ, so a guard that split Q as an
// insertion does, or with X still in it, sends the wrong entry up to P.
TEST_F(Guard, AReplacementThatSplitsItsBlockIsRefusedExactlyWhenTheEntryGoingUpDoesNotFit) {
  // Q without X: ten 50-byte entries (0..450), the middle one of 77 bytes
  // at 500, four of 107 to 105: bend 1003, split point 500 (the last start
  // before 505).  With X (11 bytes) Q is full.
  auto q_without_x = [](RECPOS child) {
    Entries q;
    for (int i = 0; i < 10; ++i) q.push_back({key_of_len("B" + std::to_string(10 + i), 50), i, child});
    q.push_back({key_of_len("C", 77), 10, child});
    for (int i = 0; i < 4; ++i) q.push_back({key_of_len("D" + std::to_string(i), i < 3 ? 107 : 105), 11 + i, child});
    return q;
  };
  struct Case {
    const char* name;
    std::string x;     // the entry deleted, 11 bytes
    std::size_t at;    // its place among Q's entries
    int room;          // free bytes in P
    int result;
    int goes_up;       // bytes of the entry P takes
  } cases[] = {
      {"at the split point: the successor goes up and fits exactly", "B2", 10, 108, 1, 108},
      {"at the split point: the successor goes up, one byte too many", "B2", 10, 107, 0, 0},
      {"first: the middle entry goes up and fits exactly", "AA", 0, 77, 1, 77},
      {"first: the middle entry goes up, one byte too many", "AA", 0, 76, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_module();
    const RECPOS leaf_at = block_pos(6), p_at = block_pos(4);
    Entries q = q_without_x(leaf_at);
    q.insert(q.begin() + static_cast<std::ptrdiff_t>(c.at), {c.x, 0, leaf_at});
    // The successor first in the leaf; the leaf keeps more than half after.
    const std::string successor = key_of_len(c.x, 108, c.x == "AA" ? 'a' : 'b');
    Entries leaf{{successor, 1}};
    for (const auto& e : fill(c.x + "c", 5 * 108, -1)) leaf.push_back(e);
    std::vector<BlockSpec> path;
    for (int level = 0; level < 5; ++level) path.push_back({-1, fill("Y", kEntryArea, leaf_at)});
    path.push_back({-1, fill("X", kEntryArea - c.room, leaf_at)});
    path.push_back({-1, q});
    path.push_back({-1, leaf});
    write_path(path, 8);
    ASSERT_EQ(file_block("t.idx", block_pos(5)).bend(), kEntryArea);  // Q, full
    const auto size = read_file("t.idx").size();
    expect_call(delete_key, entry(c.x), c.result);
    if (c.result == 1) {
      EXPECT_EQ(read_file("t.idx").size(), size + kBlockSize);  // Q's new half only
      const BLOCK p = file_block("t.idx", p_at);
      EXPECT_EQ(p.bend(), kEntryArea);
      EXPECT_EQ(static_cast<int>(block_keys(p).front().size()) + kEntryOverhead, c.goes_up);
    }
  }
}

// ---- deletion: moving one entry between blocks through the parent ----

// U, a leaf, falls below half; its right neighbour K is too full to merge
// with and gives its first entry T (108 bytes) to the parent P in place of
// the separator S (10 bytes).  P holds 982 bytes and every block above it
// is full, so the move splits up to the root: done in seven levels, refused
// (U stays below half) in eight.
TEST_F(Guard, AMoveBetweenBlocksIsRefusedWhenTheParentsSplitsWouldNeedANinthLevel) {
  struct Case {
    int levels;
    bool moved;
  } cases[] = {{8, false}, {7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    reset_module();
    // The path runs from the root to P; U and K follow it in the file.
    const std::size_t path_len = static_cast<std::size_t>(c.levels - 1);
    const RECPOS u_at = after_path(path_len, 0), k_at = after_path(path_len, 1);
    std::vector<BlockSpec> path;
    for (std::size_t level = 0; level + 1 < path_len; ++level) path.push_back({-1, fill("Y", kEntryArea, k_at)});
    BlockSpec parent{u_at, {{"N", 500, k_at}}};
    for (const auto& e : fill("O", 9 * 108, k_at)) parent.entries.push_back(e);
    path.push_back(parent);
    const Entries u = fill("A", 13 * 39, -1, 39);  // 507 bytes: one deletion leaves 468
    const Entries k = fill("N", 6 * 108, -1);  // 648: 468 + 10 + 648 is too much to merge
    write_path(path, c.levels, {{-1, u}, {-1, k}});
    expect_call(delete_key, entry(u.back().key), 1);
    const BLOCK ub = file_block("t.idx", u_at), kb = file_block("t.idx", k_at);
    if (c.moved) {
      EXPECT_EQ(ub.bend(), 468 + 10);  // S came down to U's end
      EXPECT_EQ(block_keys(ub).back(), "N");
      EXPECT_EQ(kb.bend(), 648 - 108);  // T went up
    } else {
      EXPECT_EQ(ub.bend(), 468);
      EXPECT_EQ(kb.bend(), 648);
      EXPECT_EQ(block_keys(file_block("t.idx", u_at - kBlockSize)).front(), "N");  // P keeps S
    }
  }
}

// ---- deletion: a neighbour that aliases the block being combined ----

// U falls below half and its neighbour, as the damaged parent names it,
// is U itself or U's parent.  Combining would free a block the tree still
// names; the library must stop with a read error at the neighbour's
// position before writing anything.
TEST_F(Guard, ANeighbourThatIsTheBlockItselfOrItsParentStopsTheDeletion) {
  const Entries u = fill("A", 13 * 39, -1, 39);  // 507 bytes: one deletion leaves 468
  struct Case {
    const char* name;
    std::vector<BlockSpec> path_and_more;  // root first, then blocks at 1030 + 1024k
    RECPOS neighbour;
  } cases[] = {
      {"the parent names U twice",
       {{block_pos(0), {{"M", 1, block_pos(0)}}}, {-1, u}},
       block_pos(0)},
      {"the parent names itself after U",
       {{block_pos(0), {{"Z", 1, block_pos(0)}}}, {block_pos(1), {{"M", 2, block_pos(0)}}}, {-1, u}},
       block_pos(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_module();
    const auto& all = c.path_and_more;
    write_index("t.idx", all[0], std::vector<BlockSpec>(all.begin() + 1, all.end()), -1,
                static_cast<int>(all.size()));
    const auto before = read_file("t.idx");
    IX_DESC ix{};
    open_index("t.idx", &ix, 0);
    ENTRY e = entry(u.back().key);
    try {
      delete_key(&e, &ix);
      ADD_FAILURE() << "the deletion went through";
    } catch (const Stop& s) {
      EXPECT_EQ(s.msg, 1);
      EXPECT_EQ(s.number, c.neighbour);
    }
    reset_module();
    // The stop left the file open; Windows keeps an open file from being
    // rewritten or removed.
    platform::close_file(ix.ixfile);
    EXPECT_EQ(read_file("t.idx"), before);
  }
}

}  // namespace
