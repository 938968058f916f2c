// Where entries start, from their key lengths: entry i at the sum of the
// packed lengths (9 + key length) before it.  A search of a block just
// read waits on these places, so where the compiler has SSE2 (every
// x86-64 build) eight are summed at a time, else one by one; both forms
// give the same places (tests/btree/block_check_test.cc).
#ifndef BTREE_PLACES_H
#define BTREE_PLACES_H

#include <cstdint>

#include "btree/btree.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace btree::detail {

// Fills places[0..count) for the count key lengths at len; gives where
// the entry after the last would start.
inline int places_portable(const std::uint8_t* len, int count, std::int16_t* places) {
  int at = 0;
  for (int i = 0; i < count; ++i) {
    places[i] = static_cast<std::int16_t>(at);
    at += kEntryOverhead + len[i];
  }
  return at;
}

inline int entry_places(const std::uint8_t* len, int count, std::int16_t* places) {
#if defined(__SSE2__)
  // Eight packed lengths as 16-bit lanes, summed in three shifted adds;
  // each step's places are its sums before each lane plus those of the
  // steps before, so the steps wait on one another by one add alone.
  const __m128i zero = _mm_setzero_si128(), overhead = _mm_set1_epi16(kEntryOverhead);
  __m128i before = zero;  // the packed lengths of the steps before, in every lane
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i lengths = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(len + i));
    __m128i sums = _mm_add_epi16(_mm_unpacklo_epi8(lengths, zero), overhead);
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(places + i), _mm_add_epi16(before, _mm_slli_si128(sums, 2)));
    const __m128i last = _mm_shufflehi_epi16(sums, 0xFF);
    before = _mm_add_epi16(before, _mm_unpackhi_epi64(last, last));
  }
  int at = _mm_cvtsi128_si32(before) & 0xFFFF;
  for (; i < count; ++i) {
    places[i] = static_cast<std::int16_t>(at);
    at += kEntryOverhead + len[i];
  }
  return at;
#else
  return places_portable(len, count, places);
#endif
}

}  // namespace btree::detail

#endif
