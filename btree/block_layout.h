// The entries of one block: how they are packed, where each starts, how
// one is put in or taken out and where a full block splits.  The one place
// that knows the entry layout; what the library remembers of layouts, and
// when that goes stale, is block_memo.h.
//
// Entries area, from byte 10 of a block, [0, bend):
//   at o    4  idxptr  child after this entry (leaf: -1)
//   at o+4  4  recptr  the caller's
//   at o+8  n  key bytes, then a NUL: the entry is 9 + n bytes
// Entries follow each other without gaps, in key order.  A block in memory
// has passed block_fault, so every key's NUL lies inside bend and stepping
// by packed lengths from 0 lands exactly on bend.
#ifndef BTREE_BLOCK_LAYOUT_H
#define BTREE_BLOCK_LAYOUT_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "btree/assert.h"
#include "btree/btree.h"

namespace btree::detail {

// ---- one entry ----
inline RECPOS ent_idxptr(const BLOCK* b, int o) { return load_le32(b->entries() + o); }
inline RECPOS ent_recptr(const BLOCK* b, int o) { return load_le32(b->entries() + o + 4); }
inline const char* ent_key(const BLOCK* b, int o) {
  return reinterpret_cast<const char*>(b->entries() + o + 8);
}
inline void set_ent_idxptr(BLOCK* b, int o, RECPOS v) { store_le32(b->entries() + o, v); }

// Length of the NUL-ended key at p, looking no further than end; -1 when no
// NUL comes before end.  Block scans measure a short key at every step, so
// this looks at eight bytes at a time rather than calling strlen.
inline int key_len_within(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - q >= 8; q += 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      // The lowest byte flagged is the first zero byte: borrows only run
      // towards higher bytes.
      std::uint64_t z = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
      if (z != 0) return static_cast<int>(q - p) + std::countr_zero(z) / 8;
    }
  }
  for (; q < end; ++q)
    if (*q == 0) return static_cast<int>(q - p);
  return -1;
}

// Length of the key of the entry at o, and its packed length.
inline int stored_key_len(const BLOCK* b, int o) {
  return key_len_within(b->entries() + o + 8, b->raw + kBlockSize);
}
inline int ent_len(const BLOCK* b, int o) { return kEntryOverhead + stored_key_len(b, o); }

// Length of a caller's key, at most kKeyField: a key without NUL within
// its 100 bytes measures 100 and so equals no stored key.  Measured
// inline (a call would cost more than the measuring of a short key): each
// insertion and search measures its key several times.
inline int key_len(const ENTRY* e) {
  const auto* k = reinterpret_cast<const unsigned char*>(e->key);
  const int n = key_len_within(k, k + kKeyField);
  return n < 0 ? kKeyField : n;
}
inline int entry_len(const ENTRY* e) { return kEntryOverhead + key_len(e); }

// Compares a search key (k, n bytes) with a stored key: <0, 0, >0, as
// memcmp orders bytes, a key before its longer extensions.  Inline and
// eight bytes a step: keys are short, and a search compares several.
inline int compare_key(const char* k, int n, const char* stored, int sn) {
  const int m = n < sn ? n : sn;
  int i = 0;
  for (; i + 8 <= m; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, k + i, 8);
    std::memcpy(&b, stored + i, 8);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little) {
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
      }
      return a < b ? -1 : 1;
    }
  }
  for (; i < m; ++i)
    if (k[i] != stored[i]) return static_cast<unsigned char>(k[i]) < static_cast<unsigned char>(stored[i]) ? -1 : 1;
  return n - sn;
}

// The key of n bytes (at most eight) that follows the eight bytes at
// `entry` (an entry's idxptr and recptr, or an ENTRY's), as a big-endian
// number padded with zeros: loaded in one read that ends with the key, so
// it stays inside what holds the entry.  Keys hold no NUL, so two such
// numbers compare as their keys do, a key before its extensions.
inline std::uint64_t short_key_value(const unsigned char* entry, int n) {
  BT_ASSERT(n >= 0 && n <= 8);
  if (n == 0) return 0;
  std::uint64_t w;
  std::memcpy(&w, entry + n, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w << (8 * (8 - n));
}
static_assert(offsetof(ENTRY, key) == 8, "short_key_value reads the eight bytes before a key");

// Where a block's entries start and how long their keys are: what a scan
// of the block measures.  When every key has one length, stride says so
// (9 + that length; entry i starts at i * stride) and at and len are left
// unfilled: a search then computes the places instead of loading them.
struct EntryMap {
  static constexpr int kMax = kEntryArea / kEntryOverhead + 1;
  int count;
  int stride = 0;  // 0: at and len hold every entry
  std::int16_t at[kMax];
  std::uint8_t len[kMax];

  int at_of(int i) const { return stride != 0 ? i * stride : at[i]; }
  // The index of the first entry at o or after it (count when none), from
  // at: each step halves the range whatever the compare says, so a change
  // at a random place costs no mispredicted jumps to find.
  int index_at(int o) const {
    BT_ASSERT(stride == 0);
    const std::int16_t* base = at;
    int left = count;
    while (left > 1) {
      const int half = left / 2;
      base = base[half - 1] < o ? base + half : base;
      left -= half;
    }
    const int i = static_cast<int>(base - at) + (left == 1 && *base < o ? 1 : 0);
    BT_ASSERT(i == static_cast<int>(std::lower_bound(at, at + count, o) - at));
    return i;
  }
  int len_of(int i) const { return stride != 0 ? stride - kEntryOverhead : len[i]; }
  // The same entries at the same places (for assertions).
  bool same_as(const EntryMap& o) const {
    if (count != o.count) return false;
    for (int i = 0; i < count; ++i)
      if (at_of(i) != o.at_of(i) || len_of(i) != o.len_of(i)) return false;
    return true;
  }
};

// The one walk that maps a block's entries, from 0 to bend.  With kCheck
// it is also the load-time check of the entries (block_check.cc), and
// gives the first fault or nullptr; without, it only measures a block
// that passed that check.
template <bool kCheck>
const char* walk_entries(const BLOCK& b, EntryMap* map) {
  const unsigned char* e = b.entries();
  const int bend = b.bend();
  const RECPOS p0 = b.p0();
  int count = 0;
  // The keys of a block are mostly of one length.  Stepping by the length
  // of the previous key, and only checking that this key has it, lets the
  // processor run ahead to the next entry without waiting for this key's
  // NUL to be found; a key of another length costs one mispredicted branch.
  int guess = -1;
  for (int o = 0; o < bend; ++count) {
    if constexpr (kCheck) {
      if (bend - o < kEntryOverhead) return "entry cut short by bend";
      RECPOS child = load_le32(e + o);
      if (child != -1 && child < kHeaderSize) return "idxptr names no block";
      if ((child == -1) != (p0 == -1)) return "leaf and interior entries mixed";
    }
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
    if constexpr (kCheck) {
      if (klen < 0) return "key not ended within bend";
      if (klen > kMaxKeyLength) return "key longer than 99 bytes";
    } else {
      BT_ASSERT(klen >= 0 && klen <= kMaxKeyLength);
    }
    if (map) {
      map->at[count] = static_cast<std::int16_t>(o);
      map->len[count] = static_cast<std::uint8_t>(klen);
    }
    o += kEntryOverhead + klen;
  }
  if (map) map->count = count, map->stride = 0;
  return nullptr;
}

// ---- the split rule ----
// A block of `bend` bytes takes an entry of `len` bytes without splitting
// when the sum fits the entries area: a block may fill to its last byte.
inline bool fits(int bend, int len) { return bend + len <= kEntryArea; }

// How a full block splits when an entry is to go in at offset d: at m, the
// last entry that starts before the middle byte plus 4.  When d is m the
// new entry itself goes up; otherwise the entry at m does, and up_len is
// its packed length.
struct SplitPlan {
  int m;
  bool new_goes_up;
  int up_len;
};

// ---- reading a block ----
class BlockView {
 public:
  explicit BlockView(const BLOCK* b) : b_(b) {}

  int bend() const { return b_->bend(); }
  int len(int o) const { return ent_len(b_, o); }
  // The child the entry at o leads to; o = -1 names p0.
  RECPOS child(int o) const { return o == -1 ? b_->p0() : ent_idxptr(b_, o); }

  // The entry after o: 0 for o = -1; bend stays bend.
  int next(int o) const {
    if (o < 0) return 0;
    if (o < bend()) return o + len(o);
    return o;
  }
  // The last entry starting before limit, or -1.
  int last_before(int limit) const {
    int last = -1;
    const int end = bend();
    for (int o = 0; o < limit && o < end; o += len(o)) last = o;
    return last;
  }
  int last() const { return last_before(bend()); }
  // Where an entry goes that is inserted right after the cursor offset c.
  int insertion_offset(int c) const {
    if (c < 0) return 0;
    if (c >= bend()) return bend();
    return c + len(c);
  }

  void map(EntryMap* m) const { walk_entries<false>(*b_, m); }

  void copy_out(ENTRY* to, int o) const { copy_out(to, o, stored_key_len(b_, o)); }
  // The same, for an entry whose key is known to be klen bytes long.
  void copy_out(ENTRY* to, int o, int klen) const {
    BT_ASSERT(klen == stored_key_len(b_, o));
    to->idxptr = ent_idxptr(b_, o);
    to->recptr = ent_recptr(b_, o);
    // Key and NUL: a short one as two fixed copies that overlap, without a
    // call (walks copy one key per step); exactly its bytes either way.
    // A key the caller's entry already holds is not stored again: a walk
    // along equal keys then leaves the key's bytes settled, so the caller's
    // next look at them (a strlen's wide load, say) need not wait for
    // narrow stores still on their way.
    const char* from = ent_key(b_, o);
    const std::size_t n = static_cast<std::size_t>(klen) + 1;
    if (n >= 4 && n <= 8) {
      copy_pair<std::uint32_t>(to->key, from, n);
    } else if (n > 8 && n <= 16) {
      copy_pair<std::uint64_t>(to->key, from, n);
    } else {
      std::memcpy(to->key, from, n);
    }
  }

  // Copies n bytes (sizeof(W) <= n <= 2 * sizeof(W)) as a word at each
  // end, storing them only when `to` does not hold them already.
  template <typename W>
  static void copy_pair(char* to, const char* from, std::size_t n) {
    W head, tail, had_head, had_tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(&had_head, to, sizeof had_head);
    std::memcpy(&had_tail, to + n - sizeof had_tail, sizeof had_tail);
    if (head != had_head || tail != had_tail) {
      std::memcpy(to, &head, sizeof head);
      std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    }
  }

  SplitPlan plan_split(int d, int new_len) const {
    const int m = last_before(bend() / 2 + 4);
    return m == d ? SplitPlan{m, true, new_len} : SplitPlan{m, false, len(m)};
  }

  // Keys in non-decreasing order (for assertions: it reads the whole block).
  bool in_order() const {
    int prev = -1;
    for (int o = 0; o < bend(); prev = o, o += len(o))
      if (prev >= 0 && compare_key(ent_key(b_, prev), stored_key_len(b_, prev), ent_key(b_, o),
                                   stored_key_len(b_, o)) > 0)
        return false;
    return true;
  }
  // True when o is 0, bend, or an entry start reached by stepping from 0.
  bool is_boundary(int o) const {
    int at = 0;
    while (at < o && at < bend()) at += len(at);
    return at == o;
  }

 protected:
  const BLOCK* b_;
};

// ---- changing a block ----
// Drops every kept entry map of b (the root's and the cache slots'); called
// before any change of a block's layout that is not a whole reload.  adds
// is what the change does to the lengths of b's entries, for a slot that
// knows them all to be of one packed length (CACHE_SLOT::stride): it only
// takes entries out (kKeepsLengths), puts in entries of that packed
// length (adds > 0: the block keeps its stride, or an empty block takes
// it), or anything else (kMixesLengths).
inline constexpr int kKeepsLengths = 0, kMixesLengths = -1;
// A change of one entry: the insertion of an entry at `at` whose key has
// key_len bytes and whose child is `child`, or the removal of the entry at
// `at` with that key.  Told of it, a kept map follows the change instead
// of being dropped, and a slot that knows its children to be of the
// block's kind keeps knowing it when the new child is.
struct EntryEdit {
  int at;
  int key_len;
  bool inserted;
  RECPOS child = -1;
};
void layout_changed(const BLOCK* b, int adds, const EntryEdit* edit = nullptr);

// Every change keeps the entries packed from 0 and bend their total.
class BlockEditor : public BlockView {
 public:
  explicit BlockEditor(BLOCK* b) : BlockView(b), w_(b) {}

  // Shifts [o, bend) up by n bytes, leaving a gap; bend is the caller's.
  void open_gap(int o, int n) {
    BT_ASSERT(o >= 0 && o <= bend() && bend() + n <= kEntryArea);
    unsigned char* e = w_->entries();
    std::memmove(e + o + n, e + o, static_cast<std::size_t>(bend() - o));
  }
  // Shifts [o + n, bend) down onto o; bend is the caller's.
  void close_gap(int o, int n) {
    BT_ASSERT(o >= 0 && n >= 0 && o + n <= bend());
    unsigned char* e = w_->entries();
    std::memmove(e + o, e + o + n, static_cast<std::size_t>(bend() - o - n));
  }
  void insert(int o, const ENTRY* pe) {
    const int klen = key_len(pe);
    const int s = kEntryOverhead + klen;
    const EntryEdit edit{o, klen, true, pe->idxptr};
    layout_changed(w_, s, &edit);
    open_gap(o, s);
    unsigned char* p = w_->entries() + o;
    store_le32(p, pe->idxptr);
    store_le32(p + 4, pe->recptr);
    std::memcpy(p + 8, pe->key, static_cast<std::size_t>(klen));
    p[8 + klen] = 0;
    w_->set_bend(bend() + s);
  }
  void remove(int o) {
    const int s = len(o);
    const EntryEdit edit{o, s - kEntryOverhead, false};
    layout_changed(w_, kKeepsLengths, &edit);
    close_gap(o, s);
    w_->set_bend(bend() - s);
  }
  // Appends n bytes of packed entries, all of packed length stride when
  // that is known (else kMixesLengths).
  void append(const unsigned char* from, int n, int stride) {
    BT_ASSERT(n >= 0 && bend() + n <= kEntryArea);
    layout_changed(w_, n == 0 ? kKeepsLengths : stride);
    std::memcpy(w_->entries() + bend(), from, static_cast<std::size_t>(n));
    w_->set_bend(bend() + n);
  }
  // Keeps the entries before o, which must be an entry start.
  void truncate(int o) {
    BT_ASSERT(o >= 0 && o <= bend());
    layout_changed(w_, kKeepsLengths);
    w_->set_bend(o);
  }

 private:
  BLOCK* w_;
};

}  // namespace btree::detail

#endif
