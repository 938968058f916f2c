// Interior blocks read for a search where they lie in the file's mapping,
// without the copy into their slot: a lookup's copies were most of what
// it cost beyond the search.  Only what passed the checks of a read is
// used so (the table of checked blocks has it checked in the bytes it has
// now), only by FIND_IX's search, and only under the guard of the mapping,
// so that a file cut by someone else between the read and the search, or
// during it, ends as a copy that met the cut ends: the positioned read and
// its error.  Every other use of such a slot copies the bytes in first
// (settle); so does every write over them and every unmapping.  Windows
// keeps to copies (platform::map_place gives no place there).
#include "btree/internal.h"
#include "platform/file.h"

namespace btree::detail {
namespace {

struct Load {
  int fd;
  RECPOS pos;
  const BLOCK* b;
  EntryMap* map;
  int stride;
  bool kept;
};

void check_kept(void* job) {
  auto* j = static_cast<Load*>(job);
  // A leaf is copied as before: its entries are what callers take away.
  j->kept = j->b->p0() != -1 && was_checked(j->fd, j->pos, *j->b, j->map, &j->stride);
#ifdef BTREE_ASSERTS
  if (j->kept) {
    EntryMap full;
    BT_ASSERT(block_fault(*j->b, false, &full) == nullptr && full.same_as(*j->map));
  }
#endif
}

struct Search {
  const BLOCK* b;
  RECPOS pos;
  const ENTRY* pe;
  const EntryMap* map;
  bool dup;
  bool cut;
  int result, current, previous;
  RECPOS below;
};

void search(void* job) {
  auto* j = static_cast<Search*>(job);
  // A cut that leaves the page zeros past the new end, before the search
  // or during it, shows in the brec (as at every use of a kept check).
  if (j->b->brec() != j->pos) {
    j->cut = true;
    return;
  }
#ifdef BTREE_ASSERTS
  EntryMap measured;
  BlockView(j->b).map(&measured);
  BT_ASSERT(measured.same_as(*j->map));
#endif
  block_ptr = const_cast<BLOCK*>(j->b);  // only read: FIND_BLOCK stores nothing in it
  j->result = FIND_BLOCK(j->pe, &j->current, &j->previous, j->map);
  j->below = BlockView(j->b).child(j->result == 0 && j->dup ? j->previous : j->current);
  j->cut = j->b->brec() != j->pos;
}

// The slot's block, read in place, read again by a positioned read as a
// copy that met the cut would be: what comes must pass the whole check,
// else the slot is forgotten (brec -1) and the next use reads it as new.
void reread(CACHE_SLOT& s) {
  s.in_place = nullptr;
  const RECPOS pos = s.block.brec();
  if (read_positioned(s.owner, pos, &s.block, kBlockSize) && s.block.brec() == pos &&
      block_fault(s.block, false, &s.memo.map) == nullptr) {
    s.memo.keep(&s.block);
    s.stride = static_cast<std::uint8_t>(stride_of(s.memo.map));
  } else {
    s.block.set_brec(-1);
    s.memo.forget();
    s.stride = 0;
  }
}

}  // namespace

bool load_in_place(CACHE_SLOT& s, RECPOS pos) {
  const int fd = s.owner;
  platform::FileMap* m = mapping_of(fd);
  const unsigned char* at = platform::map_place(m, kBlockSize, pos);
  if (at == nullptr) return false;
  Load j{fd, pos, reinterpret_cast<const BLOCK*>(at), &s.memo.map, 0, false};
  if (!platform::map_guarded(m, check_kept, &j)) {
    mapping_lost(fd);
    return false;  // the positioned read follows
  }
  if (!j.kept) return false;
  count_read(pos);
  s.in_place = at;
  s.block.set_brec(pos);
  s.memo.keep(&s.block);
  s.stride = static_cast<std::uint8_t>(j.stride);
  ++load_count;
  return true;
}

int search_in_place(CACHE_SLOT& s, const ENTRY* pe, bool dup, int* current, int* previous, RECPOS* below) {
  BT_ASSERT(s.in_place != nullptr && s.memo.holds(&s.block));
  const int fd = s.owner;
  Search j{reinterpret_cast<const BLOCK*>(s.in_place), s.block.brec(), pe, &s.memo.map, dup, false, 0, -1, -1, -1};
  const bool done = platform::map_guarded(mapping_of(fd), search, &j);
  block_ptr = &s.block;
  if (!done) {
    mapping_lost(fd);
    return -1;
  }
  if (j.cut) {
    reread(s);
    return -1;
  }
  *current = j.current;
  *previous = j.previous;
  *below = j.below;
  return j.result;
}

void settle(CACHE_SLOT& s) {
  if (s.in_place == nullptr) return;
  platform::FileMap* m = mapping_of(s.owner);
  const RECPOS pos = s.block.brec();
  BT_ASSERT(platform::map_place(m, kBlockSize, pos) == s.in_place);
  if (!platform::map_read(m, &s.block, kBlockSize, pos)) return mapping_lost(s.owner);  // s with the rest
  s.in_place = nullptr;
  // A cut since the read shows in the brec, as at a read of a block kept
  // as checked (block_memo.h): such a slot is forgotten, read as new.
  if (s.block.brec() != pos) {
    s.block.set_brec(-1);
    s.memo.forget();
    s.stride = 0;
  }
}

void settle_owned(int fd) {
  for (CACHE_SLOT& s : bt_buffer)
    if (s.in_place != nullptr && s.owner == fd) settle(s);
}

void settle_over(RECPOS pos, int count) {
  for (CACHE_SLOT& s : bt_buffer) {
    if (s.in_place == nullptr) continue;
    const std::int64_t at = s.block.brec();
    if (at < std::int64_t{pos} + count && std::int64_t{pos} < at + kBlockSize) settle(s);
  }
}

void drop_in_place(int fd) {
  for (CACHE_SLOT& s : bt_buffer) {
    if (s.in_place != nullptr && s.owner == fd) reread(s);
  }
}

}  // namespace btree::detail
