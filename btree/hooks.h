// Hooks for tests, fuzzers and benchmarks: what the library's users never
// need.  Not part of the public interface.
#ifndef BTREE_HOOKS_H
#define BTREE_HOOKS_H

#include <cstdint>

#include "btree/btree.h"

namespace btree {

// Block transfers made by this process (one pread or pwrite each).
struct IoCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
const IoCounters& io_counters();

}  // namespace btree

#endif
