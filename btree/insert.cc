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
  WRITE_IF(pci->ixfile, at, b, kBlockSize);
  if (at + std::int64_t{kBlockSize} > pci->flen) pci->flen = at + std::int64_t{kBlockSize};
}

// Where INSERT_IX puts a new entry, given the cursor offset at a level.
int insertion_offset(const BLOCK* b, int coffset) {
  if (coffset < 0) return 0;
  if (coffset >= b->bend()) return b->bend();
  return coffset + ent_len(b, coffset);
}

// The split point of a full block: the last entry that starts before the
// middle byte plus 4.
int split_point(const BLOCK* b) {
  int limit = b->bend() / 2 + 4, m = -1;
  for (int o = 0; o < limit && o < b->bend(); o += ent_len(b, o)) m = o;
  return m;
}

}  // namespace

void MOVEUP(BLOCK* b, int offset, int count) {
  unsigned char* e = b->entries();
  std::memmove(e + offset + count, e + offset, static_cast<std::size_t>(b->bend() - offset));
}

void MOVEDOWN(BLOCK* b, int offset, int count) {
  unsigned char* e = b->entries();
  std::memmove(e + offset, e + offset + count, static_cast<std::size_t>(b->bend() - offset - count));
}

void INS_BLOCK(BLOCK* b, const ENTRY* pe, int offset) {
  int klen = key_len(pe);
  int s = kEntryOverhead + klen;
  MOVEUP(b, offset, s);
  unsigned char* p = b->entries() + offset;
  store_le32(p, pe->idxptr);
  store_le32(p + 4, pe->recptr);
  std::memcpy(p + 8, pe->key, static_cast<std::size_t>(klen));
  p[8 + klen] = 0;
  b->set_bend(b->bend() + s);
}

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
    return ff;
  }
  if (pci->flen > std::numeric_limits<RECPOS>::max() - kBlockSize) ERROR(2, -1);
  return static_cast<RECPOS>(pci->flen);
}

void SPLIT(int level, ENTRY* pe, ENTRY* up) {
  BLOCK* b = block_ptr;
  const int d = pci->pos[level].coffset;
  const int m = SCAN_BLK(b->bend() / 2 + 4);
  if (m == d) {
    COPY_ENTRY(up, pe);
  } else {
    copy_out(up, b, m);
    int s = ent_len(b, m);
    MOVEDOWN(b, m, s);
    b->set_bend(b->bend() - s);
  }
  BLOCK* r = &bt_buffer[NEW_CACHE()].block;
  spare_block = r;
  int rest = b->bend() - m;
  std::memcpy(r->entries(), b->entries() + m, static_cast<std::size_t>(rest));
  r->set_brec(GET_FREE());
  r->set_bend(rest);
  r->set_p0(up->idxptr);
  b->set_bend(m);
  up->idxptr = r->brec();
  if (d < m)
    INS_BLOCK(b, pe, d);
  else if (d > m)
    INS_BLOCK(r, pe, d - entry_len(up) - m);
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
  std::memcpy(copy, &pci->root, kBlockSize);
  copy->set_brec(at);
  write_new_block(copy);
  pci->root.set_p0(copy->brec());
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
  for (;;) {
    POS& p = cur_pos();
    p.coffset = static_cast<std::int16_t>(insertion_offset(block_ptr, p.coffset));
    UPDATE_BLOCK();
    if (entry_len(&e) + block_ptr->bend() <= split_size) {
      INS_LEVEL(pix->level, &e);
      break;
    }
    ENTRY up;
    SPLIT(pix->level, &e, &up);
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
    int d = pci->pos[l].coffset;
    if (l == start && removed > 0) {
      MOVEDOWN(&b, d, removed);
      b.set_bend(b.bend() - removed);
    } else {
      d = insertion_offset(&b, d);
    }
    if (b.bend() + s <= split_size) {
      extra = false;
      break;
    }
    int m = split_point(&b);
    if (m != d) s = ent_len(&b, m);
  }
  RETRIEVE_BLOCK(start, pci->pos[start].cblock);
  return extra;
}

}  // namespace detail

using namespace detail;

int add_key(ENTRY* pe, IX_DESC* pix) {
  ChangeScope changing;
  if (key_len(pe) > kMaxKeyLength) return 0;
  int r = FIND_IX(pe, pix, 0);
  if (r == 1 && pix->duplicate == 0) return 0;
  if (pix->level == kMaxLevels - 1 && splits_to_root(entry_len(pe), 0)) return 0;
  pe->idxptr = -1;
  return INSERT_IX(pe, pix);
}

}  // namespace btree
