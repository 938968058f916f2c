// A full verifier of index files: every block reachable from the root, the
// free list, and what lies in neither.  It reads blocks through a reader of
// its own, never through the library's cache, and never fails on any
// input: damage is reported, not acted on.
#ifndef BTREE_CHECK_H
#define BTREE_CHECK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "btree/btree.h"

namespace btree {

struct CheckProblem {
  RECPOS block;  // position of the block concerned (0: root or header)
  std::string what;
};

struct IndexStats {
  int nl = 0;                            // levels, as the header says
  int levels = 0;                        // levels, as measured
  std::vector<long> blocks_per_level;    // blocks in use, root first
  long free_blocks = 0;
  long entries = 0;
  long bytes_used = 0;                   // sum of bend over blocks in use
  int key_min = 0, key_max = 0;
  double key_mean = 0;
  std::int64_t file_size = 0;
  double fill() const;                   // bytes_used / capacity of blocks in use
};

struct CheckReport {
  std::vector<CheckProblem> problems;
  IndexStats stats;
  bool ok() const { return problems.empty(); }
};

// Why a block read from a file cannot be used, or nullptr when it can: the
// checks the library makes on every block it reads (bend in range, every
// entry and its NUL-ended key within bend, no key over 99 bytes, child
// positions past the header, leaf and interior entries not mixed, only
// the root empty).  brec is not looked at.
const char* block_problem(const BLOCK& b, bool is_root);

// Reads the block at pos into *out; false when it cannot be read whole.
using BlockReader = std::function<bool(RECPOS pos, BLOCK* out)>;

// Checks a tree given its root and header, the file's length and a reader.
CheckReport check_blocks(const BLOCK& root, const IX_DISK& dx, std::int64_t file_size,
                         const BlockReader& read);

// Checks the index file at path as it stands on disk.
CheckReport check_file(const char* path);
// The same for the file open on fd (left open), which need not have a name.
CheckReport check_open_file(int fd);

// Checks an open index as the library sees it: root and header from the
// descriptor, blocks from the cache where it holds them, else from the file.
CheckReport check_index(const IX_DESC* pix);

}  // namespace btree

#endif
