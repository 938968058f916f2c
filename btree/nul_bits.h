// Which of 64 bytes are NUL, as one word: the load-time check's shortcut
// compares a block's NUL bytes with the pattern of its key length.  The
// one place that knows what the processor offers: SSE2 where the compiler
// has it (every x86-64 build), eight bytes at a time everywhere else.
#ifndef BTREE_NUL_BITS_H
#define BTREE_NUL_BITS_H

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace btree::detail {

// Bit i stands for p[i]: set when it is 0.
inline std::uint64_t nul_bits_portable(const unsigned char* p) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  // Bit 8k + 7 of a word becomes bit 56 + k; no two products meet, so
  // nothing carries into the top byte.
  constexpr std::uint64_t kGather = 0x0102040810204080u;
  std::uint64_t bits = 0;
  if constexpr (std::endian::native != std::endian::little) {
    for (int i = 0; i < 64; ++i) bits |= std::uint64_t{p[i] == 0} << i;
    return bits;
  }
  for (int j = 0; j < 8; ++j) {
    std::uint64_t w;
    std::memcpy(&w, p + 8 * j, 8);
    // The top bit of each byte that is 0, exactly: no borrows between bytes.
    const std::uint64_t nul = ~(((w & kLow7) + kLow7) | w | kLow7);
    bits |= ((nul >> 7) * kGather >> 56) << (8 * j);
  }
  return bits;
}

inline std::uint64_t nul_bits(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t bits = 0;
  for (int j = 0; j < 4; ++j) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j * 16));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
            << (16 * j);
  }
  return bits;
#else
  return nul_bits_portable(p);
#endif
}

}  // namespace btree::detail

#endif
