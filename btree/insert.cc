// Insertion: a new entry goes into a leaf right after the cursor; a block
// that cannot take it splits in the middle by bytes and sends one entry up,
// so splits run up the tree and a split root adds a level on top.
#include <limits>

#include "btree/internal.h"

namespace btree {
namespace detail {
namespace {

// Writes a block made new (by a split, or the old root's copy) at once, so
// that its slot holds a clean copy and the next GET_FREE sees the file's
// new length.
void write_new_block(BLOCK* b) {
  RECPOS at = b->brec();
  // Every new block lives in a slot; were one not, it is written plainly
  // (and checked at its next read), never another slot's block.
  CACHE_SLOT* s = slot_of(b);
  BT_ASSERT(s != nullptr);
  if (s != nullptr)
    write_block(pci->ixfile, *s);
  else
    WRITE_IF(pci->ixfile, at, b, kBlockSize);
  if (at + std::int64_t{kBlockSize} > pci->flen) pci->flen = at + std::int64_t{kBlockSize};
}

}  // namespace

void INS_BLOCK(BLOCK* b, const ENTRY* pe, int offset) { BlockEditor(b).insert(offset, pe); }

RECPOS GET_FREE() {
  RECPOS ff = pci->dx.ff();
  if (ff != -1) {
    // A link into the header or past the end, or to a block that is not
    // marked free or is cached in use, is damage: using it would overwrite
    // the root or a block of the tree.
    if (ff < kHeaderSize || ff + std::int64_t{kBlockSize} > pci->flen || peek_cache(pci, ff) != nullptr)
      ERROR(1, ff);
    unsigned char head[BLOCK::kEntriesAt];  // brec (the link), bend, p0
    READ_IF(ff, head, sizeof head);
    if (load_le32(head + BLOCK::kP0At) != kFreeMark) ERROR(1, ff);
    pci->dx.set_ff(load_le32(head + BLOCK::kBrecAt));
    pci->root_dirty = 1;
    // The block handed out was a free block inside the file that no slot
    // holds; the head has moved on to its link.
    BT_ASSERT(ff >= kHeaderSize && ff + std::int64_t{kBlockSize} <= pci->flen);
    BT_ASSERT(peek_cache(pci, ff) == nullptr && pci->dx.ff() == load_le32(head + BLOCK::kBrecAt));
    return ff;
  }
  if (pci->flen > std::numeric_limits<RECPOS>::max() - kBlockSize) ERROR(2, -1);
  BT_ASSERT(pci->flen >= kHeaderSize && pci->dx.ff() == -1);
  return static_cast<RECPOS>(pci->flen);
}

void SPLIT(int level, ENTRY* pe, ENTRY* up) {
  BLOCK* b = block_ptr;
  BlockEditor left(b);
  const int d = pci->pos[level].coffset;
  const SplitPlan plan = left.plan_split(d, entry_len(pe));
  const int m = plan.m;
  pci->pos[level].coffset = static_cast<std::int16_t>(m);
  if (plan.new_goes_up) {
    COPY_ENTRY(up, pe);
  } else {
    left.copy_out(up, m);
    left.remove(m);
  }
  BLOCK* r = &bt_buffer[NEW_CACHE()].block;
  spare_block = r;
  layout_changed(r, kMixesLengths);
  r->set_bend(0);
  BlockEditor right(r);
  right.append(b->entries() + m, b->bend() - m, known_stride(b));
  r->set_brec(GET_FREE());
  change_p0(r, up->idxptr);
  left.truncate(m);
  up->idxptr = r->brec();
  if (d < m)
    left.insert(d, pe);
  else if (d > m)
    right.insert(d - plan.up_len - m, pe);
  write_new_block(r);
}

void INS_LEVEL(int level, ENTRY* pe) {
  if (level >= 0) {
    INS_BLOCK(block_ptr, pe, pci->pos[level].coffset);
    return;
  }
  // The position is taken before the root is copied into the slot: a root
  // that once collapsed still holds its old child's position in its brec,
  // and a slot carrying that position would pass for a cached block in use
  // (and stop GET_FREE when the free list reaches that block).
  const RECPOS at = GET_FREE();
  BLOCK* copy = spare_block;
  layout_changed(copy, kMixesLengths);
  std::memcpy(copy, &pci->root, kBlockSize);
  copy->set_brec(at);
  write_new_block(copy);
  pci->root.set_p0(copy->brec());
  layout_changed(&pci->root, kMixesLengths);
  pci->root.set_bend(0);
  INS_BLOCK(&pci->root, pe, 0);
  pci->dx.set_nl(pci->dx.nl() + 1);
  pci->root_dirty = 1;
  pci->level = 0;
  pci->pos[0].coffset = 0;
}

int INSERT_IX(ENTRY* pe, IX_DESC* pix) {
  pci = pix;
  ENTRY e;
  COPY_ENTRY(&e, pe);
  bool split = false;
  // A leaf entry from add_key goes where the leaf's search put it: a leaf
  // that was in order stays so, and so do the halves of its split.  (An
  // entry placed higher up, or a replacement, orders only as well as the
  // file's separators do.)
  const bool keep_order = kAssertsOn && e.idxptr == -1 && BlockView(block_ptr).in_order();
  for (;;) {
    POS& p = cur_pos();
    p.coffset = static_cast<std::int16_t>(BlockView(block_ptr).insertion_offset(p.coffset));
    UPDATE_BLOCK();
    if (fits(block_ptr->bend(), entry_len(&e))) {
      INS_LEVEL(pix->level, &e);
      BT_ASSERT(split || !keep_order || BlockView(block_ptr).in_order());
      BT_ASSERT(block_ptr->bend() <= kEntryArea);
      break;
    }
    ENTRY up;
    SPLIT(pix->level, &e, &up);
    BT_ASSERT(split || !keep_order || (BlockView(block_ptr).in_order() && BlockView(spare_block).in_order()));
    COPY_ENTRY(&e, &up);
    split = true;
    if (pix->level == 0) {
      INS_LEVEL(-1, &e);
      break;
    }
    --pix->level;
    RETRIEVE_BLOCK(pix->level, cur_pos().cblock);
  }
  if (split) FIND_IX(pe, pix, 0);
  return 1;
}

bool splits_to_root(int len, int removed) {
  const int start = pci->level;
  int s = len;
  bool extra = true;
  for (int l = start; l >= 0; --l) {
    RETRIEVE_BLOCK(l, pci->pos[l].cblock);
    BLOCK b;  // what the block would hold when the entry arrives
    std::memcpy(&b, block_ptr, kBlockSize);
    BlockEditor v(&b);
    int d = pci->pos[l].coffset;
    if (l == start && removed > 0) {
      BT_ASSERT(removed == v.len(d));
      v.remove(d);
    }
    else
      d = v.insertion_offset(d);
    if (fits(v.bend(), s)) {
      extra = false;
      break;
    }
    s = v.plan_split(d, s).up_len;
  }
  RETRIEVE_BLOCK(start, pci->pos[start].cblock);
  return extra;
}

}  // namespace detail

using namespace detail;

int add_key(ENTRY* pe, IX_DESC* pix) {
  ChangeScope changing;
  CursorCheck cursor_check(pix);
  if (key_len(pe) > kMaxKeyLength) return 0;
  int r = FIND_IX(pe, pix, 0);
  if (r == 1 && pix->duplicate == 0) return 0;
  if (pix->level == kMaxLevels - 1 && splits_to_root(entry_len(pe), 0)) return 0;
  pe->idxptr = -1;
  return INSERT_IX(pe, pix);
}

}  // namespace btree
