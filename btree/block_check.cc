// The checks every block passes when it is read from a file.  A block that
// passes can be navigated without reading outside it: every key ends within
// bend, so packed lengths step exactly to bend.
#include <algorithm>
#include <array>
#include <cstdint>

#include "btree/check.h"
#include "btree/internal.h"
#include "btree/nul_bits.h"
#include "btree/places.h"

namespace btree::detail {
namespace {

// Every child of the count entries `stride` bytes apart is of the block's
// kind (child_of_kind).
bool children_of_kind(const BLOCK& b, int stride, int count, RECPOS p0) {
  const unsigned char* e = b.entries();
  // Four entries a step, each into a gathering of its own, so that the
  // loads do not wait on one another.
  int k = 0;
  if (p0 == -1) {
    std::uint32_t all[4] = {~0u, ~0u, ~0u, ~0u};
    for (; k + 4 <= count; k += 4)
      for (int j = 0; j < 4; ++j) all[j] &= static_cast<std::uint32_t>(load_le32(e + (k + j) * stride));
    for (; k < count; ++k) all[0] &= static_cast<std::uint32_t>(load_le32(e + k * stride));
    return (all[0] & all[1] & all[2] & all[3]) == ~std::uint32_t{0};
  }
  RECPOS least[4] = {kHeaderSize, kHeaderSize, kHeaderSize, kHeaderSize};
  for (; k + 4 <= count; k += 4)
    for (int j = 0; j < 4; ++j) least[j] = std::min(least[j], load_le32(e + (k + j) * stride));
  for (; k < count; ++k) least[0] = std::min(least[0], load_le32(e + k * stride));
  return std::min(std::min(least[0], least[1]), std::min(least[2], least[3])) >= kHeaderSize;
}

// The sum of n key lengths, or -1 when one is longer than a key can be.
// Eight at a time: each byte's value into 16-bit lanes that cannot
// overflow (n is at most EntryMap::kMax), and a flag set by any byte past
// kMaxKeyLength (its top bit, or its top bit once 28 is added to its low
// seven: 100 + 28 = 128).
int lengths_sum(const std::uint8_t* len, int n) {
  static_assert(kMaxKeyLength == 127 - 28, "the flag's constant follows the longest key");
  constexpr std::uint64_t kBytes = 0x0101010101010101u, kLow16 = 0x00FF00FF00FF00FFu;
  std::uint64_t lanes = 0, over = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, len + i, 8);
    lanes += (w & kLow16) + ((w >> 8) & kLow16);
    over |= w | ((w & (0x7F * kBytes)) + 28 * kBytes);
  }
  int sum = static_cast<int>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
  bool too_long = (over & (0x80 * kBytes)) != 0;
  for (; i < n; ++i) {
    sum += len[i];
    too_long |= len[i] > kMaxKeyLength;
  }
  return too_long ? -1 : sum;
}

// Bit i of word i / 64 stands for byte i of a block (raw offsets, so the
// entries area starts at bit 10).
constexpr int kWords = kBlockSize / 64;
struct BlockBits {
  std::uint64_t w[kWords + 1];  // one word past the block, for reads that run on: 0
};

// For entries of S = 9 + L bytes packed from 0: the bytes that must be a
// key's NUL, and the bytes that must be key bytes (not NUL).  Entries that
// do not fit the block are left out; the caller cuts both at bend.
struct StrideMasks {
  BlockBits nul, key;
};
consteval std::array<StrideMasks, kMaxKeyLength + 1> make_stride_masks() {
  std::array<StrideMasks, kMaxKeyLength + 1> all{};
  for (int len = 0; len <= kMaxKeyLength; ++len) {
    const int stride = kEntryOverhead + len;
    StrideMasks& m = all[static_cast<std::size_t>(len)];
    for (int at = BLOCK::kEntriesAt; at + stride <= kBlockSize; at += stride) {
      for (int i = at + 8; i < at + 8 + len; ++i) m.key.w[i / 64] |= std::uint64_t{1} << (i % 64);
      const int nul = at + 8 + len;
      m.nul.w[nul / 64] |= std::uint64_t{1} << (nul % 64);
    }
  }
  return all;
}
constexpr auto kStrideMasks = make_stride_masks();

// The NUL bytes among the first `words` words of b; the word after them 0.
void block_nul_bits(const BLOCK& b, int words, BlockBits* z) {
  for (int w = 0; w < words; ++w) z->w[w] = nul_bits(b.raw + w * 64);
  z->w[words] = 0;
}

// The common case at a fraction of the walk's cost: every key of the block
// has the length of the first, so entries lie S = 9 + L bytes apart.  True
// only when the walk would pass the block and find the entries where this
// puts them: bend a multiple of S, each key free of NUL up to a NUL at its
// end, and every child -1 in a leaf and past the header in an interior
// block.  False says nothing; the walk then gives the verdict.
bool uniform_entries(const BLOCK& b, int bend, RECPOS p0, EntryMap* map) {
  const unsigned char* e = b.entries();
  const int len = key_len_within(e + 8, e + bend);
  if (len < 0 || len > kMaxKeyLength) return false;
  const int stride = kEntryOverhead + len;
  const int count = bend / stride;
  if (count * stride != bend) return false;

  const int limit = BLOCK::kEntriesAt + bend;  // bits at and past it are not entries
  const int words = (limit + 63) / 64;
  BlockBits z;
  block_nul_bits(b, words, &z);
  const StrideMasks& m = kStrideMasks[static_cast<std::size_t>(len)];
  std::uint64_t wrong = 0;
  for (int w = 0; w < words; ++w) {
    const int live = limit - w * 64;
    const std::uint64_t in = live >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << live) - 1;
    wrong |= ((z.w[w] ^ m.nul.w[w]) & (m.nul.w[w] | m.key.w[w])) & in;
  }
  if (wrong != 0) return false;

  if (!children_of_kind(b, stride, count, p0)) return false;
  if (map) map->count = count, map->stride = stride;
  return true;
}

// The walk's pass for a block whose keys differ in length, reached
// without its branch per key: the block's NUL bytes are found once, and
// each key ends at the first of them at or after its start, so the step
// to the next entry waits on no jump that the key's length decides.  True
// only when the walk would pass the block, with the walk's map in *map;
// false says nothing (a fault, or a key of 64 bytes or more: the walk
// then gives the verdict).
bool mapped_by_nul_bits(const BLOCK& b, int bend, RECPOS p0, EntryMap* map) {
  const int limit = BLOCK::kEntriesAt + bend;  // bits at and past it are not entries
  const int words = (limit + 63) / 64;
  BlockBits bits;
  block_nul_bits(b, words, &bits);
  std::uint64_t* z = bits.w;
  if (limit % 64 != 0) z[words - 1] &= (std::uint64_t{1} << (limit % 64)) - 1;
  const unsigned char* e = b.entries();
  bool children = true;
  int count = 0;
  for (int o = 0; o < bend; ++count) {
    if (bend - o < kEntryOverhead) return false;
    children &= child_of_kind(load_le32(e + o), p0);
    // The 64 bytes from the key's first, as bits (the word after the
    // last is 0; shifting by 1 and then 63 - s makes s = 0 shift it away).
    const int k = BLOCK::kEntriesAt + o + 8, w = k / 64, s = k % 64;
    const std::uint64_t ahead = (z[w] >> s) | ((z[w + 1] << 1) << (63 - s));
    if (ahead == 0) return false;
    const int klen = std::countr_zero(ahead);
    if (map) {
      map->at[count] = static_cast<std::int16_t>(o);
      map->len[count] = static_cast<std::uint8_t>(klen);
    }
    o += kEntryOverhead + klen;
  }
  if (!children) return false;
  if (map) map->count = count, map->stride = 0;
  return true;
}

}  // namespace

const char* block_fault(const BLOCK& b, bool is_root, EntryMap* map) {
  int bend = b.bend();
  if (bend < 0 || bend > kEntryArea) return "bend out of range";
  RECPOS p0 = b.p0();
  if (p0 != -1 && p0 < kHeaderSize) return "p0 names no block";
  if (bend == 0) return is_root && p0 == -1 ? nullptr : "empty block";
  if (uniform_entries(b, bend, p0, map) || mapped_by_nul_bits(b, bend, p0, map)) {
#ifdef BTREE_ASSERTS
    EntryMap walked;
    BT_ASSERT(walk_entries<true>(b, &walked) == nullptr);
    BT_ASSERT(map == nullptr || walked.same_as(*map));
#endif
    return nullptr;
  }
  // The walk gives every verdict.
  return walk_entries<true>(b, map);
}

bool passes_at_stride(const BLOCK& b, int stride, bool children_known) {
  const int bend = b.bend();
  const RECPOS p0 = b.p0();
  const bool passes = stride >= kEntryOverhead && stride <= kEntryOverhead + kMaxKeyLength && bend > 0 &&
                      bend <= kEntryArea && bend % stride == 0 && (p0 == -1 || p0 >= kHeaderSize) &&
                      (children_known || children_of_kind(b, stride, bend / stride, p0));
#ifdef BTREE_ASSERTS
  // The keys' places are what the caller knows; the verdict is the check's.
  EntryMap walked;
  bool same = true;
  if (passes) {
    same = block_fault(b, false, &walked) == nullptr && walked.count == bend / stride;
    for (int i = 0; same && i < walked.count; ++i) same = walked.len_of(i) + kEntryOverhead == stride;
  }
  BT_ASSERT(same);
#endif
  return passes;
}

bool passes_with_map(const BLOCK& b, const EntryMap& map, bool children_known) {
  const int bend = b.bend();
  const RECPOS p0 = b.p0();
  if (map.stride != 0 || map.count <= 0 || map.count > EntryMap::kMax || bend <= 0 || bend > kEntryArea ||
      (p0 != -1 && p0 < kHeaderSize))
    return false;
  // What is kept is the lengths: the entries they lay end to end must end
  // at bend, each key at a NUL, each child of the block's kind.  The
  // lengths are summed first (a pass over them alone, eight at a time):
  // once they end at bend, every entry they lay lies inside it, so the
  // pass over the bytes needs no branch per entry to keep its reads there.
  const int count = map.count;
  const int sum = lengths_sum(map.len, count);
  if (sum < 0 || sum + kEntryOverhead * count != bend) return false;
  // The places are laid from the lengths alone, without a load of the
  // block between one place and the next.
  std::int16_t at[EntryMap::kMax];
  entry_places(map.len, count, at);
  const unsigned char* e = b.entries();
  unsigned nuls = 0;  // nonzero when a key does not end at a NUL
  for (int i = 0; i < count; ++i) nuls |= e[at[i] + 8 + map.len[i]];
  bool children = true;
  if (!children_known) {
    if (p0 == -1) {
      std::uint32_t all_ones = ~std::uint32_t{0};
      for (int i = 0; i < count; ++i) all_ones &= static_cast<std::uint32_t>(load_le32(e + at[i]));
      children = all_ones == ~std::uint32_t{0};
    } else {
      RECPOS least = kHeaderSize;
      for (int i = 0; i < count; ++i) least = std::min(least, load_le32(e + at[i]));
      children = least >= kHeaderSize;
    }
  }
  const bool passes = nuls == 0 && children;
#ifdef BTREE_ASSERTS
  // The verdict is the check's, and the map the one it makes.
  EntryMap walked;
  BT_ASSERT(!passes || (block_fault(b, false, &walked) == nullptr && walked.same_as(map)));
#endif
  return passes;
}

}  // namespace btree::detail

namespace btree {

const char* block_problem(const BLOCK& b, bool is_root) { return detail::block_fault(b, is_root); }

}  // namespace btree
