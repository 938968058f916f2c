// The load-time block check against the rules it stands for, written here
// byte by byte: blocks of one key length take a shortcut in the library, so
// those and their near misses are where a verdict could drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "btree/check.h"
#include "btree/internal.h"
#include "btree/nul_bits.h"
#include "btree/places.h"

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

// A block of entries whose keys have the given lengths (a length past 99
// makes a key no file may hold), and the map that lays them out, as a
// cache slot keeps it.
struct Laid {
  BLOCK block;
  detail::EntryMap map;
};
Laid laid_out(std::mt19937& rng, const std::vector<int>& lengths, bool leaf) {
  Laid l;
  for (unsigned char& c : l.block.raw) c = static_cast<unsigned char>(rng());
  l.block.set_brec(1030);
  l.block.set_p0(leaf ? -1 : 2054);
  unsigned char* e = l.block.entries();
  int o = 0;
  l.map.count = 0;
  l.map.stride = 0;
  for (int len : lengths) {
    store_le32(e + o, leaf ? -1 : 1030 + 1024 * static_cast<RECPOS>(1 + rng() % 50));
    store_le32(e + o + 4, static_cast<RECPOS>(rng() % 4096) * 64);
    for (int i = 0; i < len; ++i) e[o + 8 + i] = static_cast<unsigned char>('!' + rng() % 90);
    e[o + 8 + len] = 0;
    l.map.at[l.map.count] = static_cast<std::int16_t>(o);
    l.map.len[l.map.count++] = static_cast<std::uint8_t>(len);
    o += kEntryOverhead + len;
  }
  l.block.set_bend(o);
  return l;
}

// The write-back's check of a block whose keys differ in length, given the
// lengths its slot kept: it passes a sound block whatever its count (the
// lengths are summed eight at a time, the rest one by one), and refuses
// lengths that do not end at bend or at a NUL, a key longer than 99 bytes
// and a child of the wrong kind.
TEST(BlockCheck, TheWriteBacksCheckOfKeptLengthsPassesSoundBlocksOnly) {
  std::mt19937 rng(38);
  enum Change { kNone, kBendMoved, kLengthsShifted, kKeyTooLong, kChildOfOtherKind };
  for (int count : {1, 7, 8, 9, 16, 23, 30}) {
    for (bool leaf : {true, false}) {
      for (Change change : {kNone, kBendMoved, kLengthsShifted, kKeyTooLong, kChildOfOtherKind}) {
        std::vector<int> lengths;
        for (int i = 0; i < count; ++i) lengths.push_back(6 + static_cast<int>(rng() % 8));
        if (change == kKeyTooLong)
          lengths[static_cast<std::size_t>(count / 2)] = kMaxKeyLength + 1 + static_cast<int>(rng() % 100);
        Laid l = laid_out(rng, lengths, leaf);
        const int last = count - 1;
        switch (change) {
          case kNone: case kKeyTooLong: break;
          case kBendMoved: l.block.set_bend(l.block.bend() - 1); break;
          case kLengthsShifted:  // the NULs elsewhere, the sum at bend
            if (count == 1) {
              l.block.entries()[l.block.bend()] = 'x';
              l.block.set_bend(l.block.bend() + 1);
              l.map.len[0] += 1;
            } else {
              l.map.len[0] += 1;
              l.map.len[last] -= 1;
            }
            break;
          case kChildOfOtherKind: store_le32(l.block.entries() + l.map.at[last], leaf ? 2054 : kHeaderSize - 1); break;
        }
        SCOPED_TRACE(std::to_string(count) + " entries, " + (leaf ? "leaf" : "interior") + ", change " +
                     std::to_string(change));
        EXPECT_EQ(detail::passes_with_map(l.block, l.map), change == kNone);
        if (change != kLengthsShifted) {
          EXPECT_EQ(rules(l.block, false).empty(), change == kNone);
        }
      }
    }
  }
}

// Sound blocks of keys of differing lengths (short ones mostly, some of 64
// bytes and more, which the NUL bitmap's step leaves to the walk) and the
// same with one or two changes: the verdict is the rules' either way.
TEST(BlockCheck, VerdictsOnBlocksOfDifferingKeyLengthsFollowTheRules) {
  std::mt19937 rng(3816);
  int sound = 0, faulty = 0;
  for (int round = 0; round < 6000; ++round) {
    std::vector<int> lengths;
    for (int used = 0;;) {
      const int len = rng() % 8 == 0 ? static_cast<int>(rng() % (kMaxKeyLength + 1)) : static_cast<int>(rng() % 24);
      if (used + kEntryOverhead + len > kEntryArea || (!lengths.empty() && rng() % 40 == 0)) break;
      lengths.push_back(len);
      used += kEntryOverhead + len;
    }
    Laid l = laid_out(rng, lengths, round % 2 == 0);
    for (int changes = round % 3; changes > 0; --changes) disturb(rng, &l.block);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string want = rules(l.block, false);
    ASSERT_EQ(verdict(l.block, false), want);
    (want.empty() ? sound : faulty) += 1;
  }
  EXPECT_GT(sound, 1000);
  EXPECT_GT(faulty, 1000);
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

// The entries' places from their key lengths, on this processor's way and
// the portable one, for every count a block can hold and lengths up to the
// longest key.
TEST(BlockCheck, EntryPlacesAreTheSumsOfThePackedLengthsBefore) {
  std::mt19937 rng(1030);
  for (int count = 0; count <= detail::EntryMap::kMax; ++count) {
    std::uint8_t len[detail::EntryMap::kMax];
    for (int i = 0; i < count; ++i) len[i] = static_cast<std::uint8_t>(count % 2 ? rng() % 8 : rng() % (kMaxKeyLength + 1));
    std::int16_t fast[detail::EntryMap::kMax], portable[detail::EntryMap::kMax], want[detail::EntryMap::kMax];
    int at = 0;
    for (int i = 0; i < count; ++i) want[i] = static_cast<std::int16_t>(at), at += kEntryOverhead + len[i];
    SCOPED_TRACE(count);
    EXPECT_EQ(detail::entry_places(len, count, fast), at);
    EXPECT_EQ(detail::places_portable(len, count, portable), at);
    EXPECT_TRUE(std::equal(want, want + count, fast));
    EXPECT_TRUE(std::equal(want, want + count, portable));
  }
}
