/*
 * Makes a KeySet per size on first request and keeps it until exit. One generator, seeded from n,
 * supplies the dated keys and then both shuffles, so changing the order of the draws changes the
 * workload.
 */
#include "bench/keys.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>

namespace bench {
namespace {

// Zero padding makes byte order match numeric order: 14 gives "000000014".
Key digits(long v) {
  Key k{};
  k.len = std::snprintf(k.text, sizeof k.text, "%09ld", v);
  return k;
}

// Year "41" to "99", then the month code: "1" to "9", "A", "B", "C".
Key dated_key(std::mt19937_64& rng) {
  static const char* kMonth = "123456789ABC";
  Key k{};
  int year = 41 + static_cast<int>(rng() % 59);
  k.len = std::snprintf(k.text, sizeof k.text, "%02d%c", year, kMonth[rng() % 12]);
  return k;
}

}  // namespace

const KeySet& keys(int n) {
  static std::map<int, std::unique_ptr<KeySet>> made;
  // A new size gets a null slot, filled below.
  auto& slot = made[n];
  if (slot) return *slot;
  slot = std::make_unique<KeySet>();
  KeySet& s = *slot;
  std::mt19937_64 rng(20240601u + static_cast<unsigned>(n));
  for (int i = 0; i < n; ++i) {
    s.present.push_back(digits(2L * i));
    s.absent.push_back(digits(2L * i + 1));
    s.dated.push_back(dated_key(rng));
  }
  s.shuffled.resize(static_cast<std::size_t>(n));
  std::iota(s.shuffled.begin(), s.shuffled.end(), 0);
  std::shuffle(s.shuffled.begin(), s.shuffled.end(), rng);
  s.half = s.shuffled;
  std::shuffle(s.half.begin(), s.half.end(), rng);
  // Rounds down: n = 5 keeps 2 indices.
  s.half.resize(static_cast<std::size_t>(n / 2));
  return s;
}

}  // namespace bench
