// The checks every block passes when it is read from a file.  A block that
// passes can be navigated without reading outside it: every key ends within
// bend, so packed lengths step exactly to bend.
#include "btree/check.h"
#include "btree/internal.h"

namespace btree::detail {

const char* block_fault(const BLOCK& b, bool is_root, EntryMap* map) {
  int bend = b.bend();
  if (bend < 0 || bend > kEntryArea) return "bend out of range";
  RECPOS p0 = b.p0();
  if (p0 != -1 && p0 < kHeaderSize) return "p0 names no block";
  if (bend == 0) return is_root && p0 == -1 ? nullptr : "empty block";
  const unsigned char* e = b.entries();
  int count = 0;
  // The keys of a block are mostly of one length.  Stepping by the length
  // of the previous key, and only checking that this key has it, lets the
  // processor run ahead to the next entry without waiting for this key's
  // NUL to be found; a key of another length costs one mispredicted branch.
  int guess = -1;
  for (int o = 0; o < bend; ++count) {
    if (bend - o < kEntryOverhead) return "entry cut short by bend";
    RECPOS child = load_le32(e + o);
    if (child != -1 && child < kHeaderSize) return "idxptr names no block";
    if ((child == -1) != (p0 == -1)) return "leaf and interior entries mixed";
    const int measured = key_len_within(e + o + 8, e + bend);
    int klen;
    if (__builtin_expect(measured == guess, 1)) {
      klen = guess;
      // Hides that klen equals measured, which would put the search back
      // on the path to the next entry.
      asm("" : "+r"(klen));
    } else {
      klen = guess = measured;
    }
    BT_ASSERT(klen == measured);
    if (klen < 0) return "key not ended within bend";
    if (klen > kMaxKeyLength) return "key longer than 99 bytes";
    if (map) {
      map->at[count] = static_cast<std::int16_t>(o);
      map->len[count] = static_cast<std::uint8_t>(klen);
    }
    o += kEntryOverhead + klen;
  }
  if (map) map->count = count;
  return nullptr;
}

}  // namespace btree::detail

namespace btree {

const char* block_problem(const BLOCK& b, bool is_root) { return detail::block_fault(b, is_root); }

}  // namespace btree
