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

// For key-value stores without ordered duplicates: the key's bytes, a NUL
// (below every key byte, so a key sorts before its extensions' entries),
// then 2^63 - adds big-endian, so that equal keys come back newest first.
// Writes kOrderedDupMax bytes at most into out; returns the length.
inline constexpr int kOrderedDupMax = 12 + 1 + 8;
inline int ordered_dup_key(const Key& k, std::int64_t adds, unsigned char* out) {
  for (int i = 0; i < k.len; ++i) out[i] = static_cast<unsigned char>(k.text[i]);
  out[k.len] = 0;
  const std::uint64_t rank = (std::uint64_t{1} << 63) - static_cast<std::uint64_t>(adds);
  for (int i = 0; i < 8; ++i) out[k.len + 1 + i] = static_cast<unsigned char>(rank >> (56 - 8 * i));
  return k.len + 9;
}

// The key set for n entries; made on first use, deterministic.
const KeySet& keys(int n);

}  // namespace bench

#endif
