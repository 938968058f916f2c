// Internal routines and module state of the index library.  Not part of
// the public interface: only btree/*.cc, the checker and white-box tests
// include this.
#ifndef BTREE_INTERNAL_H
#define BTREE_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <exception>

#include "btree/assert.h"
#include "btree/block_layout.h"
#include "btree/block_memo.h"
#include "btree/btree.h"
#include "btree/hooks.h"

namespace btree::detail {

// One slot of the block cache.  Identified by (owner, block.brec()); a slot
// whose brec is -1 matches no lookup.  dirty: block changed since it was
// read or last written.
struct CACHE_SLOT {
  std::int16_t dirty;
  int owner;  // file descriptor of the index the block belongs to
  BLOCK block;
  BlockMemo memo;  // forgotten whenever the slot is handed out
  // The packed length of every entry of block when they are known to
  // have one (from its check, kept through each change: layout_changed),
  // else 0.
  std::uint8_t stride;
  // Every child of block is known to be of the kind its p0 gives (what
  // the check asks of them: child_of_kind), from its check or its last
  // write, kept through the changes that keep it (layout_changed,
  // change_p0) and false after any other.  A write-back then need not ask
  // it of every entry again.
  bool children_known;
};

// Owner of a slot whose block was freed: no file descriptor has it, so the
// slot belongs to no index file even when an index got descriptor 0.
inline constexpr int kNoOwner = -1;
inline constexpr int kCacheSlots = 8;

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

// Why a block read from a file cannot be used, or nullptr when it can; the
// entries' places go into *map when the block is sane.
const char* block_fault(const BLOCK& b, bool is_root, EntryMap* map = nullptr);
// Whether block_fault would pass b, a block other than the root whose
// keys are known to be NUL-ended at `stride` (9 + their one length): what
// the check then still asks of the rest (bend, p0, the children's kind).
// children_known: the caller knows every child to be of the block's kind.
bool passes_at_stride(const BLOCK& b, int stride, bool children_known = false);
// The same for a block whose keys differ in length, map being where its
// entries lie (measured on these bytes or kept since): bend, p0, the
// entries laid end to end up to bend, each key's NUL at its length and
// each child of the block's kind.
bool passes_with_map(const BLOCK& b, const EntryMap& map, bool children_known = false);

// What the check asks of each child: -1 in a leaf (p0 -1), past the
// header in an interior block.
inline bool child_of_kind(RECPOS child, RECPOS p0) { return p0 == -1 ? child == -1 : child >= kHeaderSize; }

// ---- file transfers (file_io.cc) ----
[[noreturn]] void ERROR(int msg, RECPOS number);
void READ_IF(RECPOS pos, void* buf, int count);
// Starts the fetch of a block of the current index that READ_IF is about
// to copy out of the mapping (a hint only: no transfer, nothing counted).
void prefetch_block(RECPOS pos);
void WRITE_IF(int fd, RECPOS pos, const void* buf, int count);
int CREAT_IF(const char* name);
int OPEN_IF(const char* name);
// A descriptor given to the library: refused (the open error) unless it is
// a regular file; mapped like one the library opened.
int ADOPT_IF(int fd);
void CLOSE_IF(int fd);
// Whether this process wrote to fd since the library made or took it.
bool WROTE_IF(int fd);
// fd's file is one the library is making: it may grow ahead of its
// writes (file_io.cc), until cut_grown cuts it to what they wrote.
void grow_ahead(int fd);
void cut_grown(int fd);

// ---- cache (cache.cc) ----
void INIT_CACHE();
int FIND_CACHE(RECPOS pos);
int NEW_CACHE();
// Writes the slot's block to its place in fd, and keeps it as checked
// there (block_memo.h) once the write is done.
void write_block(int fd, CACHE_SLOT& s);
// The slot whose block b is, or null when b is no slot's.
CACHE_SLOT* slot_of(const BLOCK* b);
// The packed length of every entry of b when a slot knows it, else
// kMixesLengths.
int known_stride(const BLOCK* b);
// Sets b's p0, keeping what b's slot knows of its children only when the
// block keeps its kind (a leaf stays a leaf, an interior block interior).
void change_p0(BLOCK* b, RECPOS p0);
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
// Checks, where assertions are on, that the cursor's path is one: each
// level's block is the child its parent's offset names (as far as the
// parents are at hand without a read), and each offset is an entry start,
// -1, or (at the cursor's level) bend.  Costs nothing when they are off.
void check_cursor(const IX_DESC* pix);
// Runs check_cursor when a public call returns (not when a stop unwinds it).
class CursorCheck {
 public:
#ifdef BTREE_ASSERTS
  explicit CursorCheck(const IX_DESC* pix) : pix_(pix) {}
  ~CursorCheck() {
    if (std::uncaught_exceptions() == 0) check_cursor(pix_);
  }

 private:
  const IX_DESC* pix_;
#else
  explicit CursorCheck(const IX_DESC*) {}
#endif
  CursorCheck(const CursorCheck&) = delete;
  CursorCheck& operator=(const CursorCheck&) = delete;
};
// Goes one level down to the block at pos; stops the program when the
// tree would be deeper than kMaxLevels (only a damaged file can be).
void descend(RECPOS pos);
// Starts the fetch of the leaf a walk enters after the current one (the
// cursor's block, a leaf just entered from its parent).
void prefetch_next_leaf();

// ---- insertion (insert.cc) ----
int INSERT_IX(ENTRY* pe, IX_DESC* pix);
void INS_LEVEL(int level, ENTRY* pe);
void SPLIT(int level, ENTRY* pe, ENTRY* up);
void INS_BLOCK(BLOCK* b, const ENTRY* pe, int offset);
RECPOS GET_FREE();
// True when inserting an entry of len bytes at the cursor, after removing
// `removed` bytes there, would split every block on the path up to and
// including the root.  Changes nothing; leaves the cursor's block current.
// Callers use it to refuse what would need a ninth level.
bool splits_to_root(int len, int removed);

// ---- deletion (delete.cc) ----
void DEL_BLOCK(BLOCK* b, int offset);
void REPLACE_ENTRY(ENTRY* pe);
// depth: levels of the tree on the deletion's path (leaf level + 1).
int COMBINEBLK(RECPOS pos, int size, int depth);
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
