// Hooks for tests, fuzzers and benchmarks: what the library's users never
// need.  Not part of the public interface.
#ifndef BTREE_HOOKS_H
#define BTREE_HOOKS_H

#include <cstdint>

#include "btree/btree.h"

namespace btree {

// Called when a file operation fails: by default prints
// "\n  <text> - Record Number <n>\n" on standard output and exits with
// status 1.  Tests and fuzzers may install one that throws; it must not
// return.  After such a throw the module state must be reset with
// reset_module() before the library is used again.
using StopHandler = void (*)(int msg, RECPOS number);
StopHandler set_stop_handler(StopHandler h);
void reset_module();

// Block transfers made by this process (one pread or pwrite each).
struct IoCounters {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
const IoCounters& io_counters();

}  // namespace btree

#endif
