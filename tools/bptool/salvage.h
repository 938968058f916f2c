// Reading the entries out of a damaged index file without trusting its
// tree or its free list: every block position the file holds is read on
// its own, and a block gives up its entries when it passes the library's
// block checks.
#ifndef TOOLS_BPTOOL_SALVAGE_H
#define TOOLS_BPTOOL_SALVAGE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/endian.h"

namespace bptool {

struct SalvagedEntry {
  std::string key;
  btree::RECPOS recptr;
  btree::RECPOS block;  // where it was found
  bool from_rejected = false;  // read entry by entry out of a block that fails the checks
};

// One kind of rejection: its reason, how many blocks, the first of them.
struct Rejection {
  std::string why;
  long blocks;
  btree::RECPOS first;
};

struct Salvage {
  std::string open_error;      // non-empty: the file could not be read at all
  std::int64_t file_size = 0;
  long blocks_read = 0;        // block positions looked at, a cut-short last one included
  long blocks_kept = 0;        // gave their entries (the sound empty root too)
  long kept_bad_brec = 0;      // of those, how many had a brec not their position
  long free_left_out = 0;      // free blocks not looked into
  long free_kept = 0;          // free blocks salvaged (include_free)
  std::vector<Rejection> rejected;  // in order of first appearance
  long rejected_read = 0;      // of the rejected blocks, how many gave entries (read_rejected)
  long entries_found = 0;      // entries given to the sink, repeated ones included
  long rejected_blocks() const;
};

// Where salvage_file puts what it finds, as it finds it: nothing of it is
// kept in memory, so that a file of any size can be read.
struct SalvageSink {
  // Each entry in the order found (by block position, then as the block
  // holds them); a pair (key, recptr) found twice comes twice.
  std::function<void(const SalvagedEntry&)> entry;
  // The record positions the entries of free blocks name: deleted bonds,
  // most likely, told apart from bonds whose entries were lost.
  std::function<void(btree::RECPOS)> stale;
};

// What salvage_file does beyond the blocks that pass the checks.
struct SalvageOptions {
  bool include_free = false;   // a block whose p0 is -2 is free: left out unless this
  bool read_rejected = false;  // read rejected blocks entry by entry (from_rejected)
};

// Salvages path, which is only read.  A rejected block read entry by entry
// gives its entries from the first as far as each is whole inside its
// bend (or the entry area, when bend is out of range) and the bytes read:
// the caller must confirm each against the data file.
Salvage salvage_file(const char* path, const SalvageOptions& o, const SalvageSink& sink);

// The entries of a block's bytes from the first, as far as each is whole
// within limit bytes of the entry area (a key of at most 99 bytes and its
// NUL); calls f(key, recptr) for each.
template <typename F>
void each_entry(const btree::BLOCK& b, int limit, F f) {
  const unsigned char* e = b.entries();
  for (int o = 0; o + btree::kEntryOverhead <= limit;) {
    const int room = std::min(limit - o - 8, btree::kMaxKeyLength + 1);
    const void* nul = std::memchr(e + o + 8, 0, static_cast<std::size_t>(room));
    if (!nul) return;
    const int n = static_cast<int>(static_cast<const unsigned char*>(nul) - (e + o + 8));
    f(std::string(reinterpret_cast<const char*>(e + o + 8), static_cast<std::size_t>(n)),
      btree::load_le32(e + o + 4));
    o += btree::kEntryOverhead + n;
  }
}

}  // namespace bptool

#endif
