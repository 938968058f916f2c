// What the library remembers of blocks' layouts, and the rules that make
// such a memory stale: the epochs and the scopes that move them, each
// slot's and the root's kept entry map, the backward walk's scan memo.
#ifndef BTREE_BLOCK_MEMO_H
#define BTREE_BLOCK_MEMO_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "btree/assert.h"
#include "btree/block_layout.h"
#include "btree/places.h"

namespace btree::detail {

// ---- what is remembered of blocks' layouts ----
// Every call that may change a block or hand a cache slot to another block
// bumps scan_epoch (on entry and on leaving), so a memory of a block's
// layout taken under one epoch is true while the epoch stands and is
// dropped as soon as it moves (ChangeScope); `changing` counts those calls
// under way.  change_epoch moves only with the calls that put whole blocks
// in place without a BlockEditor (making, opening, closing an index and
// resetting the module: ReloadScope).
inline std::uint32_t scan_epoch = 0;
inline std::uint32_t change_epoch = 0;
inline int changing = 0;
struct ChangeScope {
  ChangeScope() { ++scan_epoch, ++changing; }
  ~ChangeScope() { ++scan_epoch, --changing; }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;
};
struct ReloadScope : ChangeScope {
  ReloadScope() { ++change_epoch; }
  ~ReloadScope() { ++change_epoch; }
};

// The packed length of every entry in map when all have one, else 0.
inline int stride_of(const EntryMap& map) {
  if (map.stride != 0) return map.stride;
  if (map.count > 0 && std::all_of(map.len, map.len + map.count, [&](std::uint8_t l) { return l == map.len[0]; }))
    return kEntryOverhead + map.len[0];
  return 0;
}

// The entry map of a block held in memory (each cache slot has one, and
// the root last searched), so that searches do not measure the root and
// the cached blocks again and again, also between the insertions of a
// build.  It holds for the block it was made of while change_epoch stands,
// until the block's layout changes (layout_changed, which every change
// other than a whole reload calls first; the insertion or removal of one
// entry moves the map on, any other change drops it) and until its slot
// is handed to another block (forget).
struct BlockMemo {
  const BLOCK* block = nullptr;
  std::uint32_t epoch = 0;
  EntryMap map;

  void forget() { block = nullptr; }
  // map was just made of b.
  void keep(const BLOCK* b) { block = b, epoch = change_epoch; }
  // b is about to change by one entry (edit): a map kept of it follows,
  // the entries after the edit's place moving by its packed length, so
  // that a block changed by a build is not measured again at its next
  // search or its write.
  void follow(const BLOCK* b, const EntryEdit& edit) {
    if (block != b) return;
    if (epoch != change_epoch) return forget();
    const int s = kEntryOverhead + edit.key_len;
    if (map.stride != 0) {
      if (s == map.stride) {
        map.count += edit.inserted ? 1 : -1;
        return;
      }
      BT_ASSERT(edit.inserted);  // every entry removed from such a block has its stride
      for (int i = 0; i < map.count; ++i)
        map.at[i] = static_cast<std::int16_t>(i * map.stride), map.len[i] = static_cast<std::uint8_t>(map.stride - kEntryOverhead);
      map.stride = 0;
    }
    const int j = map.index_at(edit.at);
    if (edit.inserted) {
      BT_ASSERT(map.count < EntryMap::kMax);
      for (int i = map.count; i > j; --i)
        map.at[i] = static_cast<std::int16_t>(map.at[i - 1] + s), map.len[i] = map.len[i - 1];
      map.at[j] = static_cast<std::int16_t>(edit.at);
      map.len[j] = static_cast<std::uint8_t>(edit.key_len);
      ++map.count;
    } else {
      BT_ASSERT(j < map.count && map.at[j] == edit.at && map.len[j] == edit.key_len);
      for (int i = j; i + 1 < map.count; ++i)
        map.at[i] = static_cast<std::int16_t>(map.at[i + 1] - s), map.len[i] = map.len[i + 1];
      --map.count;
    }
  }
  // stride: the packed length every entry of b is known to have (its
  // slot's), or 0; a block known so is mapped by it without a measuring.
  const EntryMap* map_of(const BLOCK* b, int stride = 0) {
    if (block != b || epoch != change_epoch) {
      if (stride > 0 && b->bend() % stride == 0) {
        map.count = b->bend() / stride;
        map.stride = stride;
      } else {
        BlockView(b).map(&map);
        // Keys of one length are searched by their stride (and the map
        // then follows later changes as such a map).
        map.stride = stride_of(map);
      }
      keep(b);
    }
    BT_ASSERT(same_as_measured(b));
    return &map;
  }

 private:
  bool same_as_measured(const BLOCK* b) const {
    EntryMap m;
    BlockView(b).map(&m);
    return m.same_as(map);
  }
};
inline BlockMemo root_memo;

// How many blocks LOAD_CACHE has read: a search right after a load uses
// the map the load-time check put in the slot's memo if no load came
// between (load_count unchanged since the read), even while changing.
inline std::uint64_t load_count = 0;

// The entry offsets of the block last scanned by a backward step, so that
// walking a block backwards costs one scan of it, not one per entry.  On
// only inside a MemoScope (prev_key and last_key, which change no block);
// valid for the block it was made of while scan_epoch stands.
struct ScanMemo {
  const BLOCK* block = nullptr;
  std::uint32_t epoch = 0;
  EntryMap map;
};
inline ScanMemo scan_memo;
inline bool scan_memo_on = false;

class MemoScope {
 public:
  MemoScope() : was_(scan_memo_on) { scan_memo_on = true; }
  ~MemoScope() { scan_memo_on = was_; }
  MemoScope(const MemoScope&) = delete;
  MemoScope& operator=(const MemoScope&) = delete;

 private:
  bool was_;
};

// BlockView::last_before, from the memo when a MemoScope allows it.
inline int remembered_last_before(const BLOCK* b, int limit) {
  if (!scan_memo_on) return BlockView(b).last_before(limit);
  if (scan_memo.block != b || scan_memo.epoch != scan_epoch) {
    BlockView(b).map(&scan_memo.map);
    scan_memo.block = b;
    scan_memo.epoch = scan_epoch;
  }
  const std::int16_t* begin = scan_memo.map.at;
  const std::int16_t* at = std::lower_bound(begin, begin + scan_memo.map.count, limit);
  BT_ASSERT(at == begin || at[-1] == BlockView(b).last_before(limit));
  return at == begin ? -1 : at[-1];
}

// ---- blocks checked once per version ----
// What the load-time check proved of the block at a position of a file:
// that it passed, and where its entries lie when all its keys have one
// length (stride: 9 + that length; 0 when they differ, and the map is
// measured again).  It stands for the bytes the check saw, so it is kept
// only while this process cannot have changed them: file_io.cc forgets
// the places a write overlaps, and moves the file's version at opening and
// closing and when its mapping faults.  A
// change by another process is ruled out by the folder lock (see
// "Transfers through a mapping"); a cut shows in the block's brec, which
// is compared again on every use.  Only blocks at the regular places
// (1030 + k * 1024) are kept, in a table indexed by k, so the entries a
// write overlaps are found at once.
struct CheckedBlock {
  RECPOS pos = -1;
  std::uint32_t version = 0;  // the file's version when checked; 0 never matches
  std::uint8_t stride = 0;
  std::uint8_t count = 0;
  // With stride 0: the block's row of checked_lengths holds its count key
  // lengths in order.
  bool lengths = false;
};
inline constexpr int kCheckedSlots = 1 << 16;
inline CheckedBlock checked_blocks[kCheckedSlots];

// The key lengths of a kept block whose keys differ in length, so that
// reading it again costs a sum over them instead of a walk over its bytes:
// for blocks of up to kKeptLengths entries (keys of seven bytes and more
// on average); a block of more such entries is measured again at each
// read.  A row is used only with its CheckedBlock (`lengths`), and only
// when the lengths sum to the block's bend: entries laid by them end
// exactly there, so even a row gone stale names places inside the block.
inline constexpr int kKeptLengths = 64;
inline std::uint8_t checked_lengths[kCheckedSlots][kKeptLengths];

// The table's entry for the block at pos, or nullptr when pos is not at
// a regular place.
inline CheckedBlock* checked_entry(RECPOS pos) {
  const RECPOS k = pos - kHeaderSize;
  if (k < 0 || k % kBlockSize != 0) return nullptr;
  return &checked_blocks[(k / kBlockSize) & (kCheckedSlots - 1)];
}

// Starts the fetch of what the table keeps of the block at pos, for a
// read about to ask was_checked (a hint only: the entry and its row of
// lengths lie far apart in tables too large for the processor's caches).
inline void prefetch_checked(RECPOS pos) {
  if (const CheckedBlock* c = checked_entry(pos)) {
    __builtin_prefetch(c);
    __builtin_prefetch(checked_lengths[c - checked_blocks]);
  }
}

// The file's version for the table (file_io.cc): 0 for a descriptor
// whose blocks are never kept.
std::uint32_t file_version(int fd);

// Keeps that the block at pos in fd passes the check, with count entries
// of packed length stride (0: of differing lengths, whose lengths map
// gives when it is at hand).
inline void keep_checked(int fd, RECPOS pos, int stride, int count, const EntryMap* map = nullptr) {
  CheckedBlock* c = checked_entry(pos);
  if (c == nullptr) return;
  const std::uint32_t v = file_version(fd);
  const bool lengths = v != 0 && stride == 0 && map != nullptr && map->stride == 0 && count == map->count &&
                       count <= kKeptLengths;
  if (lengths)
    std::copy(map->len, map->len + count, checked_lengths[c - checked_blocks]);
  *c = CheckedBlock{v == 0 ? -1 : pos, v, static_cast<std::uint8_t>(stride), static_cast<std::uint8_t>(count),
                    lengths};
}

// Lays the count entries of the kept lengths out in *map; false when they
// do not end at bend.
inline bool lay_out(const std::uint8_t* lengths, int count, int bend, EntryMap* map) {
  std::memcpy(map->len, lengths, static_cast<std::size_t>(count));
  const int at = entry_places(lengths, count, map->at);
  map->count = count;
  map->stride = 0;
  return at == bend;
}

// True, with b's entry map in *map and its stride (stride_of the map) in
// *stride, when the block at pos in fd was checked in the bytes it has now.
inline bool was_checked(int fd, RECPOS pos, const BLOCK& b, EntryMap* map, int* stride) {
  const CheckedBlock* c = checked_entry(pos);
  if (c == nullptr || c->pos != pos || c->version != file_version(fd) || b.brec() != pos) return false;
  *stride = c->stride;
  // Entries kept that do not end at the bend read are no proof of these
  // bytes: the block is checked as one never seen.
  if (c->stride != 0) {
    if (c->count * c->stride != b.bend()) return false;
    map->count = c->count;
    map->stride = c->stride;
  } else if (c->lengths) {
    if (!lay_out(checked_lengths[c - checked_blocks], c->count, b.bend(), map)) return false;
  } else {
    walk_entries<false>(b, map);
    *stride = stride_of(*map);
  }
  return true;
}

// The file's versions (file_io.cc): every descriptor's moves on, so
// nothing kept before stands (resetting the module).
void new_versions();

}  // namespace btree::detail

#endif
