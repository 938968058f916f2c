// The keys the library workloads use, made once per size and shared by
// every engine so that all of them do exactly the same work.
#ifndef BENCH_KEYS_H
#define BENCH_KEYS_H

#include <cstdint>
#include <vector>

namespace bench {

// A key as a caller holds it: bytes, NUL, length.
struct Key {
  char text[12];
  int len;
};

// The record reference given with key i: where record i of a scratch data
// file of 24-byte records lies.
inline std::int32_t recptr_of(int i) { return 24 * i; }

struct KeySet {
  std::vector<Key> present;   // 9 digits of 2i, in key order
  std::vector<Key> absent;    // 9 digits of 2i + 1: between present ones
  std::vector<int> shuffled;  // a random order of 0 .. n-1
  std::vector<int> half;      // the first half of another random order
  std::vector<Key> dated;     // the converters' keys: year and month code,
                              // about 700 distinct ones, random order
};

// The key set for n entries; made on first use, deterministic.
const KeySet& keys(int n);

}  // namespace bench

#endif
