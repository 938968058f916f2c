// Hooks for tests, fuzzers and benchmarks: what the library's users never
// need.  Not part of the public interface.
#ifndef BTREE_HOOKS_H
#define BTREE_HOOKS_H

#include <cstdint>

#include "btree/btree.h"

namespace btree {

// Block transfers made by this process (READ_IF and WRITE_IF calls), and
// a digest of every transfer's direction, position and length in order:
// two builds that end with equal counters made the same transfers at the
// same moments.
struct IoCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t trail = 0;
};
const IoCounters& io_counters();

// A 64-bit FNV-1a digest of a file's bytes, or 0 when it cannot be read.
std::uint64_t file_digest(const char* path);

}  // namespace btree

#endif
