// Reading the entries out of a damaged index file without trusting its
// tree or its free list: every block position the file holds is read on
// its own, and a block gives up its entries when it passes the library's
// block checks.
#ifndef TOOLS_BPTOOL_SALVAGE_H
#define TOOLS_BPTOOL_SALVAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "btree/btree.h"

namespace bptool {

struct SalvagedEntry {
  std::string key;
  btree::RECPOS recptr;
  btree::RECPOS block;  // where it was found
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
  long repeated = 0;           // (key, recptr) pairs seen again and kept once
  // Distinct (key, recptr) pairs in the order found: by block position,
  // then as the block holds them.
  std::vector<SalvagedEntry> entries;
  long rejected_blocks() const;
};

// Salvages path, which is only read.  A block whose p0 is -2 is free and
// is left out unless include_free.
Salvage salvage_file(const char* path, bool include_free);

}  // namespace bptool

#endif
