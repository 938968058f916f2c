// The load-time block check against the rules it stands for, written here
// byte by byte: blocks of one key length take a shortcut in the library, so
// those and their near misses are where a verdict could drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "btree/check.h"
#include "btree/nul_bits.h"

using namespace btree;

namespace {

// The rules of check.h, one byte at a time; "" when the block is usable.
std::string rules(const BLOCK& b, bool is_root) {
  const int bend = b.bend();
  const RECPOS p0 = b.p0();
  if (bend < 0 || bend > kEntryArea) return "bend out of range";
  if (p0 != -1 && p0 < kHeaderSize) return "p0 names no block";
  if (bend == 0) return is_root && p0 == -1 ? "" : "empty block";
  const unsigned char* e = b.entries();
  for (int o = 0; o < bend;) {
    if (o + kEntryOverhead > bend) return "entry cut short by bend";
    const RECPOS child = load_le32(e + o);
    if (child != -1 && child < kHeaderSize) return "idxptr names no block";
    if ((child == -1) != (p0 == -1)) return "leaf and interior entries mixed";
    int n = 0;
    while (o + 8 + n < bend && e[o + 8 + n] != 0) ++n;
    if (o + 8 + n == bend) return "key not ended within bend";
    if (n > kMaxKeyLength) return "key longer than 99 bytes";
    o += kEntryOverhead + n;
  }
  return "";
}

std::string verdict(const BLOCK& b, bool is_root) {
  const char* why = block_problem(b, is_root);
  return why ? why : "";
}

// A block packed with `count` entries (as many as fit) of keys `len` bytes
// long; the bytes past bend are noise, as in a file.
BLOCK packed(std::mt19937& rng, int len, int count, bool leaf) {
  count = std::min(count, kEntryArea / (kEntryOverhead + len));
  BLOCK b;
  for (unsigned char& c : b.raw) c = static_cast<unsigned char>(rng());
  b.set_brec(1030);
  b.set_p0(leaf ? -1 : 1030 + 1024 * static_cast<RECPOS>(rng() % 50));
  unsigned char* e = b.entries();
  int o = 0;
  for (int k = 0; k < count; ++k, o += kEntryOverhead + len) {
    store_le32(e + o, leaf ? -1 : 1030 + 1024 * static_cast<RECPOS>(rng() % 50));
    store_le32(e + o + 4, static_cast<RECPOS>(rng() % 4096) * 64);  // has NUL bytes
    for (int i = 0; i < len; ++i) e[o + 8 + i] = static_cast<unsigned char>('0' + rng() % 75);
    e[o + 8 + len] = 0;
  }
  b.set_bend(o);
  return b;
}

// One change of the kind damage or other key lengths make.
void disturb(std::mt19937& rng, BLOCK* b) {
  const int bend = b->bend();
  unsigned char* e = b->entries();
  const int at = bend > 0 ? static_cast<int>(rng() % static_cast<unsigned>(bend)) : 0;
  switch (rng() % 8) {
    case 0: e[at] = 0; break;                                        // a NUL inside a key
    case 1: e[at] = static_cast<unsigned char>('a' + rng() % 26); break;  // a NUL lost
    case 2: b->set_bend(bend + static_cast<int>(rng() % 21) - 10); break;
    case 3: store_le32(e + (at / 4) * 4, -1); break;                  // a leaf's child
    case 4: store_le32(e + (at / 4) * 4, rng() % 2 ? kHeaderSize - 1 : static_cast<RECPOS>(rng() % 1100)); break;
    case 5: store_le32(e + (at / 4) * 4, kHeaderSize); break;
    case 6: std::memmove(e + at + 1, e + at, static_cast<std::size_t>(kEntryArea - at - 1)); break;
    case 7: std::memmove(e + at, e + at + 1, static_cast<std::size_t>(kEntryArea - at - 1)); break;
  }
}

TEST(BlockCheck, VerdictsFollowTheRulesForBlocksOfOneKeyLengthAndTheirNearMisses) {
  std::mt19937 rng(16);
  int sound = 0, faulty = 0;
  for (int len = 0; len <= kMaxKeyLength + 2; ++len) {
    const int most = kEntryArea / (kEntryOverhead + len);
    for (int count : {1, 2, most / 2, most - 1, most}) {
      if (count < 1) continue;
      for (bool leaf : {true, false}) {
        for (int round = 0; round < 12; ++round) {
          BLOCK b = packed(rng, len, count, leaf);
          for (int changes = round % 4; changes > 0; --changes) disturb(rng, &b);
          SCOPED_TRACE("key length " + std::to_string(len) + ", " + std::to_string(count) +
                       " entries, round " + std::to_string(round));
          const std::string want = rules(b, false);
          ASSERT_EQ(verdict(b, false), want);
          ASSERT_EQ(verdict(b, true), rules(b, true));
          (want.empty() ? sound : faulty) += 1;
        }
      }
    }
  }
  // Both sides of the shortcut were reached.
  EXPECT_GT(sound, 1000);
  EXPECT_GT(faulty, 1000);
}

TEST(BlockCheck, BlocksOfMixedKeyLengthsAndNoiseFollowTheRules) {
  std::mt19937 rng(1016);
  for (int round = 0; round < 20000; ++round) {
    BLOCK b = packed(rng, static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 60), round % 2 == 0);
    // One change (a key made longer or shorter, a NUL moved, bend moved), or plain noise.
    if (round % 3 == 0) {
      for (unsigned char& c : b.raw) c = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
      b.set_bend(static_cast<int>(rng() % (kEntryArea + 1)));
      b.set_p0(round % 2 == 0 ? -1 : 1030);
    } else {
      disturb(rng, &b);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(verdict(b, false), rules(b, false));
  }
}

}  // namespace

// The NUL bitmap of the shortcut, on this processor's way and the portable
// one: every NUL byte and no other, at every place of 64 bytes, with bytes
// whose low seven bits are 0 or 0x7F beside them (where a word's carries
// would go wrong).
TEST(BlockCheck, NulBitsMarkEveryNulByteAndNoOther) {
  std::mt19937 rng(20261226);
  static constexpr unsigned char kNear[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    alignas(16) unsigned char bytes[64];
    for (unsigned char& c : bytes)
      c = round % 2 ? kNear[rng() % std::size(kNear)] : static_cast<unsigned char>(rng() % 4 ? rng() : 0);
    std::uint64_t want = 0;
    for (int i = 0; i < 64; ++i) want |= std::uint64_t{bytes[i] == 0} << i;
    EXPECT_EQ(detail::nul_bits(bytes), want);
    EXPECT_EQ(detail::nul_bits_portable(bytes), want);
  }
}
