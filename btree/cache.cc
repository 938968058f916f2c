// The block cache shared by every open index, and making, opening,
// flushing and closing an index.
//
// Replacement is cyclic from the current slot, not least-recently-used: a
// hit on slot 5 makes slot 6 the next victim, whatever it holds.  Dirty
// blocks reach their file when their slot is taken, or when their index is
// flushed or closed.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "btree/internal.h"
#include "platform/file.h"

namespace btree {
namespace detail {

IX_DESC* pci = nullptr;
BLOCK* block_ptr = nullptr;
BLOCK* spare_block = nullptr;
CACHE_SLOT bt_buffer[kCacheSlots];
int cache_ptr = 0;
int cache_init = 0;
const int split_size = kEntryArea;
const int comb_size = kHalfArea;
IoCounters io;

void layout_changed(const BLOCK* b, int adds, const EntryEdit* edit) {
  // A slot's memo is only ever of the slot's own block, the root's of a
  // descriptor's root: b's maps are at most root_memo and its slot's.
  if (edit != nullptr)
    root_memo.follow(b, *edit);
  else if (root_memo.block == b)
    root_memo.forget();
  CACHE_SLOT* s = slot_of(b);
  if (s == nullptr) return;
  BT_ASSERT(std::all_of(std::begin(bt_buffer), std::end(bt_buffer),
                        [&](const CACHE_SLOT& o) { return &o == s || o.memo.block != b; }));
  if (edit != nullptr)
    s->memo.follow(b, *edit);
  else if (s->memo.block == b)
    s->memo.forget();
  if (adds != kKeepsLengths)
    s->stride = static_cast<std::uint8_t>(adds > 0 && (b->bend() == 0 || s->stride == adds) ? adds : 0);
  // Entries taken out leave the others' children as they were; entries
  // brought in other than one by one (appended, or a whole new layout)
  // come with children nobody looked at.
  if (edit != nullptr ? edit->inserted && !child_of_kind(edit->child, b->p0()) : adds != kKeepsLengths)
    s->children_known = false;
}

void change_p0(BLOCK* b, RECPOS p0) {
  if (CACHE_SLOT* s = slot_of(b); s != nullptr && (p0 == -1) != (b->p0() == -1)) s->children_known = false;
  b->set_p0(p0);
}

int known_stride(const BLOCK* b) {
  for (const CACHE_SLOT& s : bt_buffer)
    if (&s.block == b) return s.stride > 0 ? s.stride : kMixesLengths;
  return kMixesLengths;
}

void INIT_CACHE() {
  for (CACHE_SLOT& s : bt_buffer) {
    s.dirty = 0;
    s.memo.forget();
    s.stride = 0;
    s.children_known = false;
    s.block.set_brec(-1);
  }
}

int FIND_CACHE(RECPOS pos) {
  for (int i = 0; i < kCacheSlots; ++i) {
    if (bt_buffer[i].block.brec() == pos && bt_buffer[i].owner == pci->ixfile) {
      cache_ptr = i;
      return 1;
    }
  }
  return -1;
}

void write_block(int fd, CACHE_SLOT& s) {
  const RECPOS pos = s.block.brec();
  // The file is about to hold the bytes the library's own changes made of
  // checked ones.  When the slot knows where their keys end (its stride,
  // or else its entry map, measured now when none is kept), what else the
  // check asks is cheap to ask here, and a block that passes counts as
  // checked (every read asserts it in debug builds); any other is checked
  // at its next read.  Asked of the slot before the write (its bytes are
  // the write's), while the copy's stores do not yet hold up the loads;
  // kept only once the write is done: one that fails stops before that,
  // so nothing claims bytes the file lacks.
  int stride = 0, count = 0;
  const EntryMap* lengths = nullptr;
  bool passes = false;
  if (s.stride > 0) {
    stride = s.stride, count = s.block.bend() / s.stride;
    passes = passes_at_stride(s.block, stride, s.children_known);
  } else if (s.block.bend() > 0) {
    const EntryMap* map = s.memo.map_of(&s.block);
    count = map->count;
    if (stride = stride_of(*map); stride > 0) {
      passes = passes_at_stride(s.block, stride, s.children_known);
    } else if (map->count <= kKeptLengths) {
      lengths = map;
      passes = passes_with_map(s.block, *map, s.children_known);
    }
  }
  WRITE_IF(fd, pos, &s.block, kBlockSize);
  if (passes) {
    keep_checked(fd, pos, stride, count, lengths);
    s.children_known = true;
  }
}

CACHE_SLOT* slot_of(const BLOCK* b) {
  // By address: a block inside the cache is the block of the slot it lies in.
  const auto at = reinterpret_cast<std::uintptr_t>(b);
  const auto first = reinterpret_cast<std::uintptr_t>(&bt_buffer[0]);
  if (at < first || at >= first + sizeof bt_buffer) return nullptr;
  CACHE_SLOT* s = &bt_buffer[(at - first) / sizeof(CACHE_SLOT)];
  return &s->block == b ? s : nullptr;
}

int NEW_CACHE() {
  ++scan_epoch;
  int i = (cache_ptr + 1) % kCacheSlots;
  CACHE_SLOT& s = bt_buffer[i];
  if (s.dirty) write_block(s.owner, s);
  s.owner = pci->ixfile;
  s.dirty = 0;
  s.memo.forget();
  s.stride = 0;
  s.children_known = false;
  s.block.set_brec(-1);  // what it held is gone: no lookup may find it now
  return i;
}

void LOAD_CACHE(RECPOS pos) {
  // The slot taken may first be written back and checked: the block's
  // bytes, and what was kept of its check, are on their way meanwhile.
  prefetch_block(pos);
  prefetch_checked(pos);
  cache_ptr = NEW_CACHE();
  CACHE_SLOT& s = bt_buffer[cache_ptr];
  BLOCK& b = s.block;
  // A position inside the header can only come from a damaged file.
  if (pos < kHeaderSize) ERROR(1, pos);
  READ_IF(pos, &b, kBlockSize);
  ++load_count;
  const int fd = pci->ixfile;
  int stride = 0;
  if (was_checked(fd, pos, b, &s.memo.map, &stride)) {
#ifdef BTREE_ASSERTS
    // What was kept must be what the check finds now.
    EntryMap full;
    BT_ASSERT(block_fault(b, false, &full) == nullptr && full.same_as(s.memo.map));
#endif
  } else if (b.brec() != pos || block_fault(b, false, &s.memo.map) != nullptr) {
    b.set_brec(-1);  // never found again
    ERROR(1, pos);
  } else {
    stride = stride_of(s.memo.map);
    keep_checked(fd, pos, stride, s.memo.map.count, &s.memo.map);
  }
  s.memo.keep(&b);
  s.stride = static_cast<std::uint8_t>(stride);
  s.children_known = true;
}

void GET_CACHE(RECPOS pos) {
  if (FIND_CACHE(pos) != 1) LOAD_CACHE(pos);
  block_ptr = &bt_buffer[cache_ptr].block;
}

void RETRIEVE_BLOCK(int level, RECPOS pos) {
  if (level == 0)
    block_ptr = &pci->root;
  else
    GET_CACHE(pos);
  pci->pos[level].cblock = block_ptr->brec();
}

void UPDATE_BLOCK() {
  if (block_ptr == &pci->root)
    pci->root_dirty = 1;
  else
    bt_buffer[cache_ptr].dirty = 1;
}

void RESET_BUFFERS(IX_DESC* pix) {
  for (CACHE_SLOT& s : bt_buffer)
    if (s.owner == pix->ixfile) s.block.set_brec(-1);
}

const BLOCK* peek_cache(const IX_DESC* pix, RECPOS pos) {
  for (const CACHE_SLOT& s : bt_buffer)
    if (s.owner == pix->ixfile && s.block.brec() == pos) return &s.block;
  return nullptr;
}

namespace {

void write_header(IX_DESC* pix) {
  WRITE_IF(pix->ixfile, 0, &pix->root, kHeaderSize);
}

// A store into a page that someone else cut away can vanish without a
// signal: a file shorter than what this process put in it has lost
// writes, which is the write error at the first byte gone.
// Only a file this process wrote can have lost its writes: one it only
// read may be cut by others without any of ours going.
void check_length(const IX_DESC* pix) {
  if (!WROTE_IF(pix->ixfile)) return;
  const std::int64_t size = platform::file_size(pix->ixfile);
  if (size >= 0 && size < pix->flen) ERROR(2, static_cast<RECPOS>(size));
}

void ensure_cache() {
  if (cache_init == 0) {
    INIT_CACHE();
    cache_init = 1;
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

namespace {

// Makes an empty index in the open file fd (already the library's).
int make_on(int fd, IX_DESC* pix, int dup) {
  ReloadScope changing;
  pci = pix;
  pix->ixfile = fd;
  pix->duplicate = static_cast<std::int16_t>(dup);
  pix->root_dirty = 0;
  pix->dx.set_nl(1);
  pix->dx.set_ff(-1);
  pix->level = 0;
  pix->pos[0].cblock = 0;
  pix->pos[0].coffset = -1;
  pix->root.set_brec(0);
  pix->root.set_bend(0);
  pix->root.set_p0(-1);
  grow_ahead(fd);
  write_header(pix);
  pix->flen = kHeaderSize;
  ensure_cache();
  first_key(pix);
  return 1;
}

int open_on(int fd, IX_DESC* pix, int dup) {
  ReloadScope changing;
  pci = pix;
  pix->ixfile = fd;
  pix->root_dirty = 0;
  pix->duplicate = static_cast<std::int16_t>(dup);
  READ_IF(0, &pix->root, kHeaderSize);
  if (block_fault(pix->root, true) != nullptr) ERROR(1, 0);
  const std::int64_t size = platform::file_size(pix->ixfile);
  if (size < 0) ERROR(1, 0);
  pix->flen = size;
  ensure_cache();
  first_key(pix);
  return 1;
}

}  // namespace

int make_index(const char* name, IX_DESC* pix, int dup) { return make_on(CREAT_IF(name), pix, dup); }
int make_index_on(int fd, IX_DESC* pix, int dup) { return make_on(ADOPT_IF(fd), pix, dup); }
int open_index(const char* name, IX_DESC* pix, int dup) { return open_on(OPEN_IF(name), pix, dup); }
int open_index_on(int fd, IX_DESC* pix, int dup) { return open_on(ADOPT_IF(fd), pix, dup); }

void buffer_flush(IX_DESC* pix) {
  if (pix->root_dirty) {
    write_header(pix);
    pix->root_dirty = 0;
  }
  for (CACHE_SLOT& s : bt_buffer) {
    if (s.owner == pix->ixfile && s.dirty) {
      write_block(s.owner, s);
      s.dirty = 0;
    }
  }
  cut_grown(pix->ixfile);
  check_length(pix);
}

int close_index(IX_DESC* pix) {
  ReloadScope changing;
  buffer_flush(pix);
  RESET_BUFFERS(pix);
  CLOSE_IF(pix->ixfile);
  return 1;
}

void reset_module() {
  ReloadScope changing;
  INIT_CACHE();
  new_versions();
  for (CACHE_SLOT& s : bt_buffer) s.owner = kNoOwner;
  cache_ptr = 0;
  pci = nullptr;
  block_ptr = spare_block = nullptr;
}

const IoCounters& io_counters() { return io; }

}  // namespace btree
