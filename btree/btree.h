// The index library: a B-tree of 1024-byte blocks in a file of its own,
// mapping byte-string keys of up to 99 bytes to callers' record positions.
//
// File layout (all integers little-endian, signed):
//   0     1024  the root BLOCK
//   1024  4     ff: first free block, -1 when none
//   1028  2     nl: number of levels
//   1030  1024  every other block, in use or free, at 1030 + 1024k
//
// Results: 1 done or found, 0 not found or refused, -2 end or beginning of
// the index.  A failing file operation is never returned: the library prints
// one line on standard output and ends the program with exit status 1.
//
// Single-threaded: one module state (the block being worked on and an
// 8-slot block cache) is shared by every open index of the process.
#ifndef BTREE_BTREE_H
#define BTREE_BTREE_H

#include <cstddef>
#include <cstdint>

#include "btree/endian.h"

namespace btree {

using RECPOS = std::int32_t;  // byte position in a file; -1 means none

inline constexpr int kBlockSize = 1024;
inline constexpr int kEntryArea = 1014;  // split_size
inline constexpr int kHalfArea = 507;    // comb_size
inline constexpr int kHeaderSize = 1030; // root block and IX_DISK
inline constexpr int kMaxKeyLength = 99;
inline constexpr int kKeyField = 100;    // key bytes of an ENTRY, NUL included
inline constexpr int kMaxLevels = 8;
inline constexpr int kEntryOverhead = 9; // idxptr, recptr and the key's NUL

// An entry as callers pass and receive it.  Inside a block an entry is
// packed as idxptr, recptr, key bytes and NUL: 9 + strlen(key) bytes.
// Only the packed length is ever copied; key bytes after the NUL are
// neither read nor written.
struct ENTRY {
  RECPOS idxptr;  // interior entry: child after it; leaf entry: -1
  RECPOS recptr;  // the caller's; stored and returned, never interpreted
  char key[kKeyField];
};
static_assert(sizeof(ENTRY) == 108);

// p0 of a free block.
inline constexpr RECPOS kFreeMark = -2;

// A block exactly as it lies in the file.
//   offset 0  brec     in use: own position (root: 0, never used);
//                      free: next free block or -1
//   offset 4  bend     bytes of entries in use, 0..1014
//   offset 6  p0       leaf: -1; interior: child before the first entry;
//                      free: -2
//   offset 10 entries  packed entries in key order, [0, bend)
struct BLOCK {
  static constexpr int kBrecAt = 0, kBendAt = 4, kP0At = 6, kEntriesAt = 10;
  unsigned char raw[kBlockSize];

  RECPOS brec() const { return load_le32(raw + kBrecAt); }
  int bend() const { return load_le16(raw + kBendAt); }
  RECPOS p0() const { return load_le32(raw + kP0At); }
  void set_brec(RECPOS v) { store_le32(raw + kBrecAt, v); }
  void set_bend(int v) { store_le16(raw + kBendAt, static_cast<std::int16_t>(v)); }
  void set_p0(RECPOS v) { store_le32(raw + kP0At, v); }
  unsigned char* entries() { return raw + kEntriesAt; }
  const unsigned char* entries() const { return raw + kEntriesAt; }
};
static_assert(sizeof(BLOCK) == 1024 && alignof(BLOCK) == 1);

// The file header that follows the root block.
struct IX_DISK {
  static constexpr int kFfAt = 0, kNlAt = 4;
  unsigned char raw[6];

  RECPOS ff() const { return load_le32(raw + kFfAt); }
  int nl() const { return load_le16(raw + kNlAt); }
  void set_ff(RECPOS v) { store_le32(raw + kFfAt, v); }
  void set_nl(int v) { store_le16(raw + kNlAt, static_cast<std::int16_t>(v)); }
};
static_assert(sizeof(IX_DISK) == 6 && alignof(IX_DISK) == 1);

// One step of the cursor's path: the block at that level and the offset
// in its entries (-1 before the first entry, bend after the last; above the
// cursor's level, the entry whose idxptr the path follows, -1 for p0).
struct POS {
  RECPOS cblock;
  std::int16_t coffset;
};

// The caller-owned descriptor of one open index.  The root and header stay
// here from open to close; root and dx are adjacent so that the file's
// first 1030 bytes move into and out of them in one transfer.
struct IX_DESC {
  int ixfile;               // file descriptor of the open index file
  std::int16_t root_dirty;  // root or dx changed since last written
  std::int16_t level;       // cursor level: index into pos
  std::int16_t duplicate;   // nonzero: equal keys allowed
  POS pos[kMaxLevels];
  BLOCK root;
  IX_DISK dx;
  std::int64_t flen;        // the file's length, kept so that allocating
                            // a block at the end costs no system call
};
static_assert(offsetof(IX_DESC, dx) == offsetof(IX_DESC, root) + kBlockSize);

// Making, opening, flushing, closing (every file failure ends the program).
int make_index(const char* name, IX_DESC* pix, int dup);
int open_index(const char* name, IX_DESC* pix, int dup);
// The same on a descriptor the caller opened (an empty file for
// make_index_on), so that a file is used through the descriptor it was
// made or checked on and never found again by name.  The library takes
// the descriptor: close_index closes it.  Anything but a regular file is
// refused with the open error.
int make_index_on(int fd, IX_DESC* pix, int dup);
int open_index_on(int fd, IX_DESC* pix, int dup);
void buffer_flush(IX_DESC* pix);
int close_index(IX_DESC* pix);

// Navigation and search.  Keys compare as unsigned bytes; a prefix sorts
// first.  A key with no NUL within its 100 bytes is never found.
int first_key(IX_DESC* pix);
int last_key(IX_DESC* pix);
int next_key(ENTRY* pe, IX_DESC* pix);
int prev_key(ENTRY* pe, IX_DESC* pix);
int find_key(ENTRY* pe, IX_DESC* pix);
int locate_key(ENTRY* pe, IX_DESC* pix);
int find_exact(ENTRY* pe, IX_DESC* pix);

// Changing.  add_key refuses (0) a present key when duplicates are off, a
// key longer than 99 bytes or without NUL, and an insertion that would
// need a ninth level; in each case nothing changes.
int add_key(ENTRY* pe, IX_DESC* pix);
int delete_key(ENTRY* pe, IX_DESC* pix);

// The three texts of the library's stop line.
inline constexpr const char* kErrorText[3] = {
    "ERROR - CANNOT OPEN/CLOSE FILE",
    "ERROR WHILE READING FILE",
    "ERROR WHILE WRITING FILE",
};

// Prints the stop line "\n  <kErrorText[msg]> - Record Number <n>\n" on
// standard output.
void print_stop_line(int msg, RECPOS number);

// Called when a file operation fails: by default prints the stop line and
// exits with status 1.  A program may install its own, to name the file
// after the line or to carry on (by throwing); it must not return.  After
// such a throw the module state must be reset with reset_module() before
// the library is used again.  Null puts the default back.
using StopHandler = void (*)(int msg, RECPOS number);
StopHandler set_stop_handler(StopHandler h);
void reset_module();

}  // namespace btree

#endif
