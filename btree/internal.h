// Internal routines and module state of the index library.  Not part of
// the public interface: only btree/*.cc, the checker and white-box tests
// include this.
#ifndef BTREE_INTERNAL_H
#define BTREE_INTERNAL_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "btree/btree.h"

namespace btree::detail {

// One slot of the block cache.  Identified by (owner, block.brec()); a slot
// whose brec is -1 matches no lookup.  dirty: block changed since it was
// read or last written.
struct CACHE_SLOT {
  std::int16_t dirty;
  int owner;  // file descriptor of the index the block belongs to
  BLOCK block;
};

// Owner of a slot whose block was freed: no file descriptor has it, so the
// slot belongs to no index file even when an index got descriptor 0.
inline constexpr int kNoOwner = -1;
inline constexpr int kCacheSlots = 8;
inline constexpr RECPOS kFreeMark = -2;  // p0 of a free block

// Module state, one set per process, shared by all open indexes.
extern IX_DESC* pci;        // descriptor being worked on
extern BLOCK* block_ptr;    // block being worked on: pci->root or a slot's
extern BLOCK* spare_block;  // second block while a block splits or combines
extern CACHE_SLOT bt_buffer[kCacheSlots];
extern int cache_ptr;       // current slot: the one last found or loaded
extern int cache_init;
extern const int split_size;  // 1014
extern const int comb_size;   // 507
extern IoCounters io;

// Bumped by every call that may change a block or hand a cache slot to
// another block (on entry and on leaving), so that what a read-only call
// remembers about a block's layout is known to be still true only while the
// epoch stands.
extern std::uint32_t scan_epoch;
struct ChangeScope {
  ChangeScope() { ++scan_epoch; }
  ~ChangeScope() { ++scan_epoch; }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;
};

// ---- packed entries inside a block's entries area ----
// An entry at offset o: idxptr (4), recptr (4), key bytes, NUL.
inline RECPOS ent_idxptr(const BLOCK* b, int o) { return load_le32(b->entries() + o); }
inline RECPOS ent_recptr(const BLOCK* b, int o) { return load_le32(b->entries() + o + 4); }
inline const char* ent_key(const BLOCK* b, int o) {
  return reinterpret_cast<const char*>(b->entries() + o + 8);
}
inline void set_ent_idxptr(BLOCK* b, int o, RECPOS v) { store_le32(b->entries() + o, v); }
// Length of the NUL-ended key at p, looking no further than end; -1 when no
// NUL comes before end.  Block scans measure a short key at every step, so
// this looks at eight bytes at a time rather than calling strlen.
inline int key_len_within(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - q >= 8; q += 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      // The lowest byte flagged is the first zero byte: borrows only run
      // towards higher bytes.
      std::uint64_t z = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
      if (z != 0) return static_cast<int>(q - p) + std::countr_zero(z) / 8;
    }
  }
  for (; q < end; ++q)
    if (*q == 0) return static_cast<int>(q - p);
  return -1;
}

// Length of the key of the entry at o, and its packed length.  Blocks in
// memory are sane: the NUL lies within bend.
inline int stored_key_len(const BLOCK* b, int o) {
  return key_len_within(b->entries() + o + 8, b->raw + kBlockSize);
}
inline int ent_len(const BLOCK* b, int o) { return kEntryOverhead + stored_key_len(b, o); }
// Length of a caller's key, at most kKeyField: a key without NUL within
// its 100 bytes measures 100 and so equals no stored key.
inline int key_len(const ENTRY* e) {
  return static_cast<int>(strnlen(e->key, kKeyField));
}
inline int entry_len(const ENTRY* e) { return kEntryOverhead + key_len(e); }

// Compares a search key (k, n bytes) with a stored key: <0, 0, >0.
inline int compare_key(const char* k, int n, const char* stored, int sn) {
  int c = std::memcmp(k, stored, static_cast<std::size_t>(n < sn ? n : sn));
  if (c != 0) return c;
  return n - sn;
}

// Where a block's entries start and how long their keys are: what a scan
// of the block measures.
struct EntryMap {
  static constexpr int kMax = kEntryArea / kEntryOverhead + 1;
  int count;
  std::int16_t at[kMax];
  std::uint8_t len[kMax];
};

// Why a block read from a file cannot be used, or nullptr when it can; the
// entries' places go into *map when the block is sane.
const char* block_fault(const BLOCK& b, bool is_root, EntryMap* map = nullptr);
// The map of the block LOAD_CACHE read last, and how many blocks it has
// read: a search right after a load uses the map its check made.
extern EntryMap loaded_map;
extern std::uint64_t load_count;

// ---- file transfers (file_io.cc) ----
[[noreturn]] void ERROR(int msg, RECPOS number);
void READ_IF(RECPOS pos, void* buf, int count);
void WRITE_IF(int fd, RECPOS pos, const void* buf, int count);
int CREAT_IF(const char* name);
int OPEN_IF(const char* name);
void CLOSE_IF(int fd);

// ---- cache (cache.cc) ----
void INIT_CACHE();
int FIND_CACHE(RECPOS pos);
int NEW_CACHE();
void LOAD_CACHE(RECPOS pos);
void GET_CACHE(RECPOS pos);
void RETRIEVE_BLOCK(int level, RECPOS pos);
void UPDATE_BLOCK();
void RESET_BUFFERS(IX_DESC* pix);
// The cached copy of a block of pix's file, or nullptr; touches nothing.
const BLOCK* peek_cache(const IX_DESC* pix, RECPOS pos);

// ---- navigation (navigate.cc) ----
int NEXT_ENTRY(int offset);
int PREV_ENTRY(int offset);
int SCAN_BLK(int limit);
int LAST_ENTRY();
void COPY_ENTRY(ENTRY* to, const ENTRY* from);
// map: the current block's entry map when one is at hand, else nullptr.
int FIND_BLOCK(const ENTRY* pe, int* current, int* previous, const EntryMap* map = nullptr);
int FIND_IX(const ENTRY* pe, IX_DESC* pix, int mode);
void copy_out(ENTRY* to, const BLOCK* b, int o);
// Goes one level down to the block at pos; stops the program when the
// tree would be deeper than kMaxLevels (only a damaged file can be).
void descend(RECPOS pos);

// ---- insertion (insert.cc) ----
int INSERT_IX(ENTRY* pe, IX_DESC* pix);
void INS_LEVEL(int level, ENTRY* pe);
void SPLIT(int level, ENTRY* pe, ENTRY* up);
void INS_BLOCK(BLOCK* b, const ENTRY* pe, int offset);
void MOVEUP(BLOCK* b, int offset, int count);
void MOVEDOWN(BLOCK* b, int offset, int count);
RECPOS GET_FREE();
// True when inserting an entry of len bytes at the cursor, after removing
// `removed` bytes there, would split every block on the path up to and
// including the root.  Changes nothing; leaves the cursor's block current.
// Callers use it to refuse what would need a ninth level.
bool splits_to_root(int len, int removed);

// ---- deletion (delete.cc) ----
void DEL_BLOCK(BLOCK* b, int offset);
void REPLACE_ENTRY(ENTRY* pe);
int COMBINEBLK(RECPOS pos, int size);
void WRITE_FREE(RECPOS pos, BLOCK* b);

inline POS& cur_pos() { return pci->pos[pci->level]; }

// True when pos is a block on the cursor's path above `level` (the root
// excluded).  A child that names one of its ancestors can only come from a
// damaged file; following it would alias one block at two levels.
inline bool on_path(RECPOS pos, int level) {
  for (int l = 1; l < level; ++l)
    if (pci->pos[l].cblock == pos) return true;
  return false;
}

}  // namespace btree::detail

#endif
