// Deletion: every removal starts in a leaf (an interior entry is first
// replaced by its successor); a block other than the root that falls below
// half full merges with a neighbour or takes one entry from it through the
// parent; an emptied interior root gives way to its only child.
#include <algorithm>

#include "btree/internal.h"

namespace btree {
namespace detail {
namespace {

// Compares the stored key at o with the key (k, n): <0, 0, >0.
int compare_at(const BLOCK* b, int o, const char* k, int n) {
  return -compare_key(k, n, ent_key(b, o), stored_key_len(b, o));
}

// After WRITE_FREE the slot's copy has the free list's link as its brec;
// -1 makes sure no lookup, even after NEW_CACHE hands the slot out again,
// takes it for a block in use.
void empty_slot(int i) {
  bt_buffer[i].dirty = 0;
  bt_buffer[i].owner = kNoOwner;
  bt_buffer[i].block.set_brec(-1);
}

// Sets the cursor's path to block `target`, a block below the root whose
// key range holds k, searching every child whose range may hold k (equal
// keys can span several children).
bool seek_block(int level, RECPOS at, RECPOS target, const ENTRY* k) {
  if (level >= kMaxLevels || on_path(at, level)) ERROR(1, at);
  pci->level = static_cast<std::int16_t>(level);
  RETRIEVE_BLOCK(level, at);
  if (level > 0 && at == target) return true;
  if (block_ptr->p0() == -1) return false;
  const int n = key_len(k);
  for (int o = -1; o < block_ptr->bend();) {
    int next = BlockView(block_ptr).next(o);
    if (o >= 0 && compare_at(block_ptr, o, k->key, n) > 0) break;
    if (next >= block_ptr->bend() || compare_at(block_ptr, next, k->key, n) >= 0) {
      pci->pos[level].coffset = static_cast<std::int16_t>(o);
      RECPOS child = BlockView(block_ptr).child(o);
      if (seek_block(level + 1, child, target, k)) return true;
      pci->level = static_cast<std::int16_t>(level);
      RETRIEVE_BLOCK(level, at);
    }
    o = next;
  }
  return false;
}

// Depth guard: in a tree of eight levels (depth), replacing the entry of
// `removed` bytes at the cursor by one of `len` bytes must not split every
// block up to the root, which would make a ninth level.
bool replacement_needs_ninth_level(int depth, int len, int removed) {
  return depth >= kMaxLevels && splits_to_root(len, removed);
}

// Alias guard: U's neighbour K must be another block than U and than
// every block above U; a parent naming one child twice, or a child naming
// an ancestor, can only come from a damaged file, and merging a block
// with itself would free a block the tree still names.
bool neighbour_aliases(RECPOS k_pos, RECPOS u_pos, int parent) {
  return k_pos == u_pos || on_path(k_pos, parent + 1);
}

// The common deletion, done whole when it is one: the entry at the
// cursor, in a leaf below the root of an index without duplicates, goes,
// and its leaf keeps at least half its bytes.  The cursor then rests where
// searching for the key again would put it (delete_key's last step):
// each block above as it is, the leaf at the entry before the removed
// one.  That search is skipped only when it would read no block (every
// block of the path still cached), so the transfers are the same; debug
// builds search anyway and compare.  False, changing nothing, when the
// deletion is not of this kind (also when the key comes again right after
// the entry, which only a file made with duplicates can hold).
bool leaf_entry_left_alone(IX_DESC* pix) {
  BT_ASSERT(pci == pix);
  const int level = pix->level;
  if (pix->duplicate != 0 || level == 0) return false;
  for (int l = 1; l <= level; ++l)
    if (peek_cache(pix, pix->pos[l].cblock) == nullptr) return false;
  RETRIEVE_BLOCK(level, cur_pos().cblock);
  const int o = cur_pos().coffset;
  const BlockView leaf(block_ptr);
  if (leaf.bend() - leaf.len(o) < comb_size) return false;
  // A file made with duplicates and opened without them can hold the key
  // again right after it: the search would then stop on that entry.
  const int after = leaf.next(o);
  if (after < leaf.bend() && compare_key(ent_key(block_ptr, o), stored_key_len(block_ptr, o), ent_key(block_ptr, after),
                                         stored_key_len(block_ptr, after)) == 0)
    return false;
  CACHE_SLOT& slot = bt_buffer[cache_ptr];
  const EntryMap* map = slot.memo.map_of(block_ptr, slot.stride);
  int before = -1;
  if (map->stride != 0) {
    before = o / map->stride - 1;
  } else {
    before = map->index_at(o) - 1;
  }
  const int previous = before >= 0 ? map->at_of(before) : -1;
  BT_ASSERT(previous == BlockView(block_ptr).last_before(o));
  DEL_BLOCK(block_ptr, o);
  UPDATE_BLOCK();
  cur_pos().coffset = static_cast<std::int16_t>(previous);
  return true;
}

}  // namespace

void DEL_BLOCK(BLOCK* b, int offset) { BlockEditor(b).remove(offset); }

void WRITE_FREE(RECPOS pos, BLOCK* b) {
  BT_ASSERT(pos >= kHeaderSize && pos + std::int64_t{kBlockSize} <= pci->flen);
  change_p0(b, kFreeMark);
  b->set_brec(pci->dx.ff());
  WRITE_IF(pci->ixfile, pos, b, kBlockSize);
  pci->dx.set_ff(pos);
  pci->root_dirty = 1;
}

void REPLACE_ENTRY(ENTRY* pe) {
  RETRIEVE_BLOCK(pci->level, cur_pos().cblock);
  int o = cur_pos().coffset;
  pe->idxptr = ent_idxptr(block_ptr, o);
  DEL_BLOCK(block_ptr, o);
  PREV_ENTRY(o);
  INSERT_IX(pe, pci);
  UPDATE_BLOCK();
}

int COMBINEBLK(RECPOS a, int u, int depth) {
  --pci->level;
  const int parent = pci->level;
  const int p = cur_pos().coffset;
  RETRIEVE_BLOCK(parent, cur_pos().cblock);
  const int n = NEXT_ENTRY(p);
  const bool right = n < block_ptr->bend();

  // S: the separator between U and its neighbour K.
  const int s_at = right ? n : p;
  ENTRY S;
  copy_out(&S, block_ptr, s_at);
  const int s = entry_len(&S);
  RECPOS k_pos = S.idxptr;
  if (!right) {
    int before = PREV_ENTRY(p);
    k_pos = before == -1 ? block_ptr->p0() : ent_idxptr(block_ptr, before);
  }

  if (neighbour_aliases(k_pos, a, parent)) ERROR(1, k_pos);

  // Fetches K and then U; K's slot survives U's fetch, which takes the
  // slot after the current one.
  int k_slot = 0;
  BLOCK *K = nullptr, *U = nullptr;
  auto fetch_pair = [&] {
    pci->level = static_cast<std::int16_t>(parent + 1);
    RETRIEVE_BLOCK(parent + 1, k_pos);
    k_slot = cache_ptr;
    K = block_ptr;
    spare_block = K;
    RETRIEVE_BLOCK(parent + 1, a);
    U = block_ptr;
  };
  fetch_pair();

  const bool merge = u + s + K->bend() < split_size;
  bool move = !merge && K->bend() > u + s;
  if (move && depth >= kMaxLevels) {
    // Move guard: T, the entry that would replace S in the parent, may be
    // longer than S and split the parent; no move that needs a ninth level.
    const int t_len = BlockView(K).len(right ? 0 : BlockView(K).last());
    pci->level = static_cast<std::int16_t>(parent);
    pci->pos[parent].coffset = static_cast<std::int16_t>(s_at);
    move = !replacement_needs_ninth_level(depth, t_len, s);
    fetch_pair();
  }
  if (!merge && !move) {
    pci->level = static_cast<std::int16_t>(parent);
    return 0;
  }

  if (right) {
    S.idxptr = K->p0();
    INS_BLOCK(U, &S, U->bend());
    UPDATE_BLOCK();
    if (merge) {
      BlockEditor(U).append(K->entries(), K->bend(), known_stride(K));
      WRITE_FREE(k_pos, K);
      empty_slot(k_slot);
      pci->level = static_cast<std::int16_t>(parent);
      pci->pos[parent].coffset = static_cast<std::int16_t>(n);
      return 1;
    }
    ENTRY T;
    copy_out(&T, K, 0);
    BlockEditor(K).remove(0);
    change_p0(K, T.idxptr);
    bt_buffer[k_slot].dirty = 1;
    pci->level = static_cast<std::int16_t>(parent);
    pci->pos[parent].coffset = static_cast<std::int16_t>(n);
    REPLACE_ENTRY(&T);
    return 0;
  }

  const int u_slot = cache_ptr;
  bt_buffer[k_slot].dirty = 1;
  S.idxptr = U->p0();
  INS_BLOCK(U, &S, 0);
  if (merge) {
    BlockEditor(K).append(U->entries(), U->bend(), known_stride(U));
    WRITE_FREE(a, U);
    empty_slot(u_slot);
    pci->level = static_cast<std::int16_t>(parent);
    pci->pos[parent].coffset = static_cast<std::int16_t>(p);
    return 1;
  }
  const int q = BlockView(K).last();
  change_p0(U, ent_idxptr(K, q));
  ENTRY T;
  copy_out(&T, K, q);
  BlockEditor(K).truncate(q);
  UPDATE_BLOCK();
  pci->level = static_cast<std::int16_t>(parent);
  pci->pos[parent].coffset = static_cast<std::int16_t>(p);
  REPLACE_ENTRY(&T);
  return 0;
}

}  // namespace detail

using namespace detail;

int delete_key(ENTRY* pe, IX_DESC* pix) {
  ChangeScope changing;
  CursorCheck cursor_check(pix);
  int depth;  // levels on the deletion's path: leaf level + 1
  if (find_exact(pe, pix) != 1) return 0;
  if (pe->idxptr != -1) {
    // The successor S, first entry of the leftmost leaf of the right-hand
    // subtree, takes the found entry's place; then S leaves its leaf.
    const int k = pix->level;
    const int found_len = entry_len(pe);
    descend(pe->idxptr);
    cur_pos().coffset = -1;
    while (block_ptr->p0() != -1) {
      descend(block_ptr->p0());
      cur_pos().coffset = -1;
    }
    cur_pos().coffset = 0;
    const RECPOS leaf = cur_pos().cblock;
    depth = pix->level + 1;
    ENTRY S;
    copy_out(&S, block_ptr, 0);
    pix->level = static_cast<std::int16_t>(k);
    if (replacement_needs_ninth_level(depth, entry_len(&S), found_len)) return 0;
    ENTRY r;
    COPY_ENTRY(&r, &S);
    REPLACE_ENTRY(&r);
    // A split in the replacement may have changed the path above the leaf
    // (and its depth); the leaf itself has not moved.
    if (!seek_block(0, 0, leaf, &S)) ERROR(1, leaf);
    cur_pos().coffset = 0;
    depth = pix->level + 1;
  } else {
    depth = pix->level + 1;  // an entry without a child lies in a leaf
    if (leaf_entry_left_alone(pix)) {
#ifdef BTREE_ASSERTS
      // The search skipped puts the cursor where it is, reading nothing.
      POS path[kMaxLevels];
      std::copy(pix->pos, pix->pos + kMaxLevels, path);
      const int level = pix->level;
      const std::uint64_t reads = io.reads;
      FIND_IX(pe, pix, 0);
      BT_ASSERT(io.reads == reads && pix->level == level &&
                std::equal(path, path + level + 1, pix->pos, [](const POS& a, const POS& b) {
                  return a.cblock == b.cblock && a.coffset == b.coffset;
                }));
#endif
      return 1;
    }
  }

  for (;;) {
    RETRIEVE_BLOCK(pix->level, cur_pos().cblock);
    DEL_BLOCK(block_ptr, cur_pos().coffset);
    UPDATE_BLOCK();
    if (pix->level == 0) {
      if (pix->root.bend() == 0 && pix->root.p0() != -1) {
        RECPOS child = pix->root.p0();
        pix->level = 1;
        RETRIEVE_BLOCK(1, child);
        layout_changed(&pix->root, kMixesLengths);
        std::memcpy(&pix->root, block_ptr, kBlockSize);
        pix->dx.set_nl(pix->dx.nl() - 1);
        pix->root_dirty = 1;
        WRITE_FREE(child, block_ptr);
        empty_slot(cache_ptr);
        pix->level = 0;
      }
      break;
    }
    if (block_ptr->bend() >= comb_size) break;
    if (COMBINEBLK(cur_pos().cblock, block_ptr->bend(), depth) != 1) break;
  }
  FIND_IX(pe, pix, 0);
  return 1;
}

}  // namespace btree
