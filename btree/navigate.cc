// Moving the cursor and searching.  The cursor is the path pos[0..level]
// kept in the descriptor, so walks on several indexes interleave freely:
// every call re-selects its descriptor and re-fetches its cursor's block.
#include "btree/internal.h"

namespace btree {
namespace detail {
int NEXT_ENTRY(int offset) {
  offset = BlockView(block_ptr).next(offset);
  cur_pos().coffset = static_cast<std::int16_t>(offset);
  return offset;
}

int PREV_ENTRY(int offset) {
  if (offset <= 0) {
    cur_pos().coffset = -1;
    return -1;
  }
  return SCAN_BLK(offset);
}

int SCAN_BLK(int limit) {
  const int last = remembered_last_before(block_ptr, limit);
  cur_pos().coffset = static_cast<std::int16_t>(last);
  return last;
}

int LAST_ENTRY() { return SCAN_BLK(block_ptr->bend()); }

void COPY_ENTRY(ENTRY* to, const ENTRY* from) {
  to->idxptr = from->idxptr;
  to->recptr = from->recptr;
  int n = key_len(from);
  std::memcpy(to->key, from->key, static_cast<std::size_t>(n < kKeyField ? n + 1 : n));
}

void copy_out(ENTRY* to, const BLOCK* b, int o) { BlockView(b).copy_out(to, o); }

namespace {

[[maybe_unused]] int sign_of(int v) { return (v > 0) - (v < 0); }

// Where the last search of a short key in a block ended, by a hash of the
// block's position and the key: the converters' index sends every copy of
// one key to the same place of the same blocks again and again.  Only a
// guess: it is taken when the two entries around it say it is the answer
// (in a block in key order that place is the only one), so a stale or
// colliding guess costs two compares and changes nothing.
std::int16_t last_place[4096];

std::size_t place_slot(RECPOS block, std::uint64_t key) {
  const std::uint64_t h = (key ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(block)) << 20)) *
                          0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(h >> 52);
}

// The first eight bytes of the key of n bytes at `key` (the key of an
// entry, or an ENTRY's), as a big-endian number padded with zeros: two
// keys whose numbers differ compare as the numbers do (keys hold no NUL).
// A key shorter than eight is read by the one read that ends with it.
std::uint64_t key_prefix(const char* key, int n) {
  if (n < 8) return short_key_value(reinterpret_cast<const unsigned char*>(key) - 8, n);
  std::uint64_t w;
  std::memcpy(&w, key, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Binary search over count entries in key order, at places at(i) with
// key lengths len(i) in block_ptr: the first entry not smaller than the
// key sought (count when none), and whether it is equal.  Each step
// compares the keys' first eight bytes and halves the range whatever they
// say (no mispredicted jump on keys that differ there); only equal first
// bytes compare the rest.
template <typename At, typename Len>
int first_after_prefixes(const ENTRY* pe, int n, int count, bool* equal, At at, Len len) {
  const char* keys = ent_key(block_ptr, 0);
  const std::uint64_t sought = key_prefix(pe->key, n);
  const auto after = [&](int i) {
    const char* k = keys + at(i);
    const int kn = len(i);
    const std::uint64_t stored = key_prefix(k, kn);
    const bool later = __builtin_expect(stored != sought, 1) ? sought > stored : compare_key(pe->key, n, k, kn) > 0;
    BT_ASSERT(later == (compare_key(pe->key, n, k, kn) > 0));
    return later;
  };
  int base = 0, left = count;  // the first entry not smaller lies in [base, base + left]
  while (left > 1) {
    const int half = left / 2;
    base = after(base + half - 1) ? base + half : base;
    left -= half;
  }
  const int lo = base + (left == 1 && after(base) ? 1 : 0);
  *equal = lo < count && compare_key(pe->key, n, keys + at(lo), len(lo)) == 0;
  return lo;
}

}  // namespace

int FIND_BLOCK(const ENTRY* pe, int* current, int* previous, const EntryMap* map) {
  // Entries are variable-length: their places come from the block's map
  // or from one pass that only measures keys; then a binary search compares
  // a few of them.  The entries are in key order, so the first one not
  // smaller than the key is the one a walk from the start would stop at.
  EntryMap measured;
  if (map == nullptr) {
    BlockView(block_ptr).map(&measured);
    map = &measured;
  }
  const int n = key_len(pe);
  const char* keys = ent_key(block_ptr, 0);
  int lo;
  bool equal;
  if (map->stride > kEntryOverhead && n <= 8 && map->stride <= kEntryOverhead + 8) {
    // Short keys of one length (the converters' index): each compare is
    // one of two numbers.
    const int s = map->stride, sl = s - kEntryOverhead;
    const std::uint64_t sought = short_key_value(reinterpret_cast<const unsigned char*>(pe), n);
    const unsigned char* entries = block_ptr->entries();
    const auto value = [&](int i) {
      const std::uint64_t stored = short_key_value(entries + i * s, sl);
      BT_ASSERT(((sought > stored) - (sought < stored)) == sign_of(compare_key(pe->key, n, keys + i * s, sl)));
      return stored;
    };
    // Each step's load waits on the compare before it, so the steps carry
    // as little as they can: a stored key is taken as the low sl bytes of
    // one read (a mask, not a shift), and the sought key is brought to
    // that form once: `bar` exceeds a stored key's number exactly when the
    // sought key sorts after it (sought bytes past sl only ever add to it).
    const int drop = 8 * (8 - sl);
    const std::uint64_t low = sl == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * sl)) - 1;
    const std::uint64_t bar = (sought >> drop) + (drop != 0 && (sought & ~(~std::uint64_t{0} << drop)) != 0 ? 1 : 0);
    const auto low_value = [&](const unsigned char* at) {
      std::uint64_t w;
      std::memcpy(&w, at, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      BT_ASSERT((bar > (w & low)) == (sought > short_key_value(at - sl, sl)));
      return w & low;
    };
    // Without a branch on the compares: each step halves the range
    // whatever they say, so a search costs no mispredicted jumps.
    const unsigned char* reads = entries + sl;  // entry i's read starts at reads + i * s
    const int count = map->count;
    std::int16_t& place = last_place[place_slot(block_ptr->brec(), sought)];
    const int guess = place >= 0 && place <= count ? place : 0;
    const bool after_previous = guess == 0 || bar > low_value(reads + (guess - 1) * s);
    const bool not_after = guess == count || !(bar > low_value(reads + guess * s));
    if (after_previous && not_after) {
      lo = guess;
    } else {
      int base = 0, left = count;  // the first entry not smaller lies in [base, base + left]
      int at = 0;                  // base * s, kept beside it rather than multiplied
      while (left > 1) {
        const int half = left / 2;
        const bool after = bar > low_value(reads + at + (half - 1) * s);
        at = after ? at + half * s : at;
        base += half & -static_cast<int>(after);  // off the loads' path
        left -= half;
      }
      lo = base + (left == 1 && bar > low_value(reads + at) ? 1 : 0);
      place = static_cast<std::int16_t>(lo);
    }
    equal = lo < map->count && value(lo) == sought;
  } else if (map->stride != 0) {
    // Keys of one length: places computed, not loaded.
    const int s = map->stride, sl = s - kEntryOverhead;
    lo = first_after_prefixes(pe, n, map->count, &equal, [&](int i) { return i * s; }, [&](int) { return sl; });
  } else {
    lo = first_after_prefixes(pe, n, map->count, &equal, [&](int i) { return int{map->at[i]}; },
                              [&](int i) { return int{map->len[i]}; });
  }
  *previous = lo > 0 ? map->at_of(lo - 1) : -1;
  *current = equal ? map->at_of(lo) : *previous;
  cur_pos().coffset = static_cast<std::int16_t>(*current);
  return equal ? 0 : 1;
}

void check_cursor(const IX_DESC* pix) {
  BT_ASSERT(pix->level >= 0 && pix->level < kMaxLevels);
  const BLOCK* parent = nullptr;
  for (int l = 0; l <= pix->level; ++l) {
    const POS& p = pix->pos[l];
    const BLOCK* b = l == 0 ? &pix->root : peek_cache(pix, p.cblock);
    if (l > 0 && parent != nullptr) BT_ASSERT(BlockView(parent).child(pix->pos[l - 1].coffset) == p.cblock);
    if (b != nullptr) {
      const BlockView v(b);
      const bool at_cursor = l == pix->level;
      BT_ASSERT(p.coffset == -1 || (p.coffset == v.bend() && at_cursor) ||
                (p.coffset < v.bend() && v.is_boundary(p.coffset)));
    }
    parent = b;
  }
}

void descend(RECPOS pos) {
  if (pci->level + 1 >= kMaxLevels || on_path(pos, pci->level + 1)) ERROR(1, pos);
  ++pci->level;
  RETRIEVE_BLOCK(pci->level, pos);
}

int FIND_IX(const ENTRY* pe, IX_DESC* pix, int mode) {
  pci = pix;
  RECPOS pos = 0;
  int level = 0, result = 0;
  RECPOS mem_block = -1;
  int mem_level = -1, mem_offset = -1;
  while (pos != -1) {
    if (level >= kMaxLevels || on_path(pos, level)) ERROR(1, pos);
    pix->level = static_cast<std::int16_t>(level);
    const std::uint64_t loads = load_count;
    RETRIEVE_BLOCK(level, pos);
    // A block just read comes with the map its check made; a block
    // searched before since the last change, with the one kept then.
    const bool root = block_ptr == &pix->root;
    BlockMemo& memo = root ? root_memo : bt_buffer[cache_ptr].memo;
    const EntryMap* map = load_count != loads ? &memo.map : memo.map_of(block_ptr, root ? 0 : bt_buffer[cache_ptr].stride);
    int current, previous;
    result = FIND_BLOCK(pe, &current, &previous, map) == 0 ? 1 : 0;
    if (result == 1 && pix->duplicate == 0) return 1;
    if (result == 1) {
      mem_block = pix->pos[level].cblock;
      mem_level = level;
      mem_offset = current;
      current = previous;
    }
    pos = BlockView(block_ptr).child(current);
    pix->pos[level].coffset = static_cast<std::int16_t>(current);
    ++level;
  }
  if (mode == 1 && mem_level >= 0) {
    // The first equal entry: in the leaf when it holds one (the leaf was
    // remembered last), else in the deepest block above that held one.
    if (result == 0) {
      pix->level = static_cast<std::int16_t>(mem_level);
      RETRIEVE_BLOCK(mem_level, mem_block);
      result = 1;
    }
    pix->pos[mem_level].coffset = static_cast<std::int16_t>(mem_offset);
  }
  return result;
}

// A walk that has just entered a leaf goes on, after its last entry, to
// the parent's next entry and then into that entry's child: that child's
// bytes are fetched while this leaf is walked (a hint only: nothing read,
// counted or checked, and a position the parent names wrongly is dropped
// by the prefetch's own bounds).
void prefetch_next_leaf() {
  const int up = pci->level - 1;
  if (up < 0) return;
  const BLOCK* parent = up == 0 ? &pci->root : peek_cache(pci, pci->pos[up].cblock);
  if (parent == nullptr) return;
  const BlockView v(parent);
  const int next = v.next(pci->pos[up].coffset);
  if (next < v.bend()) prefetch_block(v.child(next));
}

}  // namespace detail

using namespace detail;

int first_key(IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  pci = pix;
  block_ptr = &pix->root;
  pix->pos[0].cblock = 0;
  pix->pos[0].coffset = -1;
  pix->level = 0;
  while (block_ptr->p0() != -1) {
    descend(block_ptr->p0());
    cur_pos().coffset = -1;
  }
  return 1;
}

int last_key(IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  MemoScope memo_allowed;
  pci = pix;
  block_ptr = &pix->root;
  pix->pos[0].cblock = 0;
  pix->level = 0;
  if (block_ptr->bend() > 0) {
    for (;;) {
      RECPOS child = ent_idxptr(block_ptr, LAST_ENTRY());
      if (child == -1) break;
      descend(child);
    }
  }
  cur_pos().coffset = static_cast<std::int16_t>(block_ptr->bend());
  return 1;
}

int next_key(ENTRY* pe, IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  pci = pix;
  if (pix->level > 0) {
    // A walk along a leaf: the block last used is most often the
    // cursor's (its slot says so), so the slots are not searched; the next
    // entry lies one stride on when the keys have one length (no key
    // measured), else just past the cursor's entry.
    CACHE_SLOT& s = bt_buffer[cache_ptr];
    POS& p = cur_pos();
    const BLOCK& b = s.block;
    if (s.owner == pix->ixfile && b.brec() == p.cblock && b.p0() == -1 && p.coffset < b.bend()) {
      const int next = p.coffset == -1 ? 0 : p.coffset + (s.stride != 0 ? s.stride : ent_len(&b, p.coffset));
      if (next < b.bend()) {
        BT_ASSERT(next == BlockView(&b).next(p.coffset));
        block_ptr = &s.block;
        p.coffset = static_cast<std::int16_t>(next);
        if (s.stride != 0)
          BlockView(block_ptr).copy_out(pe, next, s.stride - kEntryOverhead);
        else
          BlockView(block_ptr).copy_out(pe, next);
        return 1;
      }
    }
  }
  RETRIEVE_BLOCK(pix->level, cur_pos().cblock);
  int o = cur_pos().coffset;
  RECPOS sub = o == -1 ? block_ptr->p0() : o >= block_ptr->bend() ? -1 : ent_idxptr(block_ptr, o);
  if (sub != -1) {
    while (sub != -1) {
      descend(sub);
      cur_pos().coffset = -1;
      sub = block_ptr->p0();
    }
    prefetch_next_leaf();
  }
  NEXT_ENTRY(cur_pos().coffset);
  while (cur_pos().coffset >= block_ptr->bend()) {
    if (pix->level == 0) {
      last_key(pix);
      return -2;
    }
    --pix->level;
    RETRIEVE_BLOCK(pix->level, cur_pos().cblock);
    NEXT_ENTRY(cur_pos().coffset);
  }
  copy_out(pe, block_ptr, cur_pos().coffset);
  return 1;
}

int prev_key(ENTRY* pe, IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  MemoScope memo_allowed;
  pci = pix;
  RETRIEVE_BLOCK(pix->level, cur_pos().cblock);
  int o = PREV_ENTRY(cur_pos().coffset);
  RECPOS sub = o == -1 ? block_ptr->p0() : ent_idxptr(block_ptr, o);
  while (sub != -1) {
    descend(sub);
    sub = ent_idxptr(block_ptr, LAST_ENTRY());
  }
  if (cur_pos().coffset == -1) {
    do {
      if (pix->level == 0) {
        first_key(pix);
        return -2;
      }
      --pix->level;
    } while (cur_pos().coffset == -1);
    RETRIEVE_BLOCK(pix->level, cur_pos().cblock);
  }
  copy_out(pe, block_ptr, cur_pos().coffset);
  return 1;
}

int find_key(ENTRY* pe, IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  int r = FIND_IX(pe, pix, 1);
  if (r == 1) copy_out(pe, block_ptr, cur_pos().coffset);
  return r;
}

int locate_key(ENTRY* pe, IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  if (FIND_IX(pe, pix, 1) == 1) {
    copy_out(pe, block_ptr, cur_pos().coffset);
    return 1;
  }
  return next_key(pe, pix) == -2 ? -2 : 0;
}

int find_exact(ENTRY* pe, IX_DESC* pix) {
  CursorCheck cursor_check(pix);
  ENTRY e;
  COPY_ENTRY(&e, pe);
  int r = find_key(&e, pix);
  if (r == 1 && pix->duplicate) {
    const int n = key_len(pe);
    while (e.recptr != pe->recptr) {
      if (next_key(&e, pix) == -2 || compare_key(e.key, key_len(&e), pe->key, n) != 0) return 0;
    }
  }
  if (r == 1) COPY_ENTRY(pe, &e);
  return r;
}

}  // namespace btree
