/*
 * Checks the structure of an index and gathers its statistics without changing it. The blocks may
 * come from a path, an open descriptor or an open index with its cached blocks; these routes meet
 * in check_blocks, which takes a reader callback. A Checker walks the tree down from the root,
 * then the free list, marking the blocks it meets, and what stays unmarked is lost. Faults are
 * collected as problems in the report, and the walk goes on wherever the block at hand can still
 * be used.
 */
#include "btree/check.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "btree/internal.h"
#include "platform/file.h"

namespace btree {

// Two blocks with 507 bytes of entries between them give 507 / (2 * 1014) = 0.25. The root counts
// as a block, free blocks do not.
double IndexStats::fill() const {
  long blocks = 0;
  for (long n : blocks_per_level) blocks += n;
  return blocks == 0 ? 0.0 : static_cast<double>(bytes_used) / (static_cast<double>(blocks) * kEntryArea);
}

namespace {

using detail::block_fault;
using detail::BlockView;
using detail::ent_key;

enum : unsigned char { kUnseen = 0, kInUse = 1, kFree = 2 };

// Good for one run only: run moves the report out and the marks stay set. The header and the
// reader are held by reference and must outlive the object.
class Checker {
 public:
  Checker(const IX_DISK& dx, std::int64_t size, const BlockReader& read)
      : dx_(dx), size_(size), read_(read) {
    // Only blocks that a RECPOS can name are ever part of the index.
    std::int64_t addressable = std::min<std::int64_t>(size_, std::int64_t{INT32_MAX} + 1);
    // A tail shorter than a block gets no mark: a size of 3500 gives (3500 - 1030) / 1024 = 2
    // marks, for positions 1030 and 2054.
    if (addressable > kHeaderSize)
      seen_.assign(static_cast<std::size_t>((addressable - kHeaderSize) / kBlockSize), kUnseen);
    report_.stats.file_size = size_;
    report_.stats.nl = dx_.nl();
  }

  CheckReport run(const BLOCK& root) {
    if (size_ < kHeaderSize) problem(0, "file shorter than the 1030-byte header");
    else if ((size_ - kHeaderSize) % kBlockSize != 0) problem(0, "file length is not 1030 + 1024k");
    if (size_ > std::int64_t{INT32_MAX} + 1) problem(0, "file longer than a block position can name");
    visit(root, 0, 0, nullptr, nullptr);
    // Still -1 when the walk reached no leaf, and then there is no depth to hold nl against.
    // Depths count from 0, so a root that is itself a leaf makes one level.
    if (leaf_depth_ >= 0) {
      report_.stats.levels = leaf_depth_ + 1;
      if (dx_.nl() != leaf_depth_ + 1)
        problem(0, "header nl is " + std::to_string(dx_.nl()) + " but the tree has " +
                       std::to_string(leaf_depth_ + 1) + " levels");
    }
    // Runs after the tree walk, so a block in both is reported here through its in-use mark. Lost
    // blocks can be told only once both walks are done.
    walk_free_list();
    for (std::size_t i = 0; i < seen_.size(); ++i)
      if (seen_[i] == kUnseen) problem(position(i), "block neither in use nor free (lost)");
    finish_stats();
    return std::move(report_);
  }

 private:
  void problem(RECPOS at, std::string what) { report_.problems.push_back({at, std::move(what)}); }

  static RECPOS position(std::size_t i) { return static_cast<RECPOS>(kHeaderSize + static_cast<std::int64_t>(i) * kBlockSize); }

  // Index into seen_ of a block position, or -1 when no block can lie there.
  long slot_of(RECPOS at) const {
    // Positions come from the file and may be anything: 2054 gives (2054 - 1030) / 1024 = 1, while
    // 2000 lies between block places and gives -1.
    if (at < kHeaderSize || (at - kHeaderSize) % kBlockSize != 0) return -1;
    long i = (at - kHeaderSize) / kBlockSize;
    return i < static_cast<long>(seen_.size()) ? i : -1;
  }

  // Reads and marks a block; false (with the problem reported) when unusable.
  bool fetch(RECPOS at, RECPOS parent, BLOCK* b, unsigned char mark) {
    long i = slot_of(at);
    if (i < 0) {
      // Reported at the block holding the link, since the position itself names no block.
      problem(parent, "names byte position " + std::to_string(at) + ", which is not a block position inside the file");
      return false;
    }
    unsigned char was = seen_[static_cast<std::size_t>(i)];
    if (was != kUnseen) {
      problem(at, was != mark ? "block both in use and free"
                  : mark == kInUse ? "block reached twice" : "free list runs in a cycle");
      return false;
    }
    // Marked before the read, so an unreadable block is not reported a second time as lost. As a
    // marked block is refused above, both walks end even when links form a loop.
    seen_[static_cast<std::size_t>(i)] = mark;
    if (!read_(at, b)) {
      problem(at, "block cannot be read");
      return false;
    }
    return true;
  }

  // in: the key range [lo, hi] the block's keys must lie in (nullptr: open).
  void visit(const BLOCK& b, RECPOS at, int depth, const std::string* lo, const std::string* hi) {
    // Nothing below a faulty block is visited from it, so its children may be reported as lost
    // too.
    if (const char* f = block_fault(b, depth == 0)) {
      problem(at, f);
      return;
    }
    if (depth > 0 && b.brec() != at) problem(at, "brec is " + std::to_string(b.brec()) + ", not the block's position");
    auto& per_level = report_.stats.blocks_per_level;
    if (per_level.size() <= static_cast<std::size_t>(depth)) per_level.resize(static_cast<std::size_t>(depth) + 1);
    ++per_level[static_cast<std::size_t>(depth)];
    report_.stats.bytes_used += b.bend();

    const bool leaf = b.p0() == -1;
    if (leaf) {
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      else if (leaf_depth_ != depth) problem(at, "leaf at depth " + std::to_string(depth + 1) + ", others at " + std::to_string(leaf_depth_ + 1));
    }
    const BlockView v(&b);
    std::string prev;
    bool have_prev = false;
    for (int o = 0; o < v.bend(); o = v.next(o)) {
      std::string_view k(ent_key(&b, o));
      count_key(static_cast<int>(k.size()));
      // Equal neighbours pass, as duplicates may be allowed. string_view compares unsigned bytes
      // and puts a prefix first, which is the index's key order.
      if (have_prev && k < std::string_view(prev)) problem(at, "keys out of order within the block");
      // Both bounds are inclusive, so a key equal to a separator is accepted on either side of it.
      if ((lo && k < std::string_view(*lo)) || (hi && k > std::string_view(*hi)))
        problem(at, "key out of order with its parent's separators");
      prev.assign(k);
      have_prev = true;
    }
    if (leaf) return;
    // At depth 7, the eighth level, only a leaf is accepted. Stopping here limits the recursion,
    // which keeps a whole block on the stack per level.
    if (depth + 1 >= kMaxLevels) {
      problem(at, "tree deeper than 8 levels");
      return;
    }
    // Children: p0 holds keys up to the first entry, each entry's child
    // the keys from it up to the next entry.
    std::string left_bound, right_bound;
    const std::string* child_lo = lo;
    RECPOS child = v.child(-1);
    // Runs once more than there are entries. With keys d and m and open outer bounds, p0's child
    // gets (open, d), d's child (d, m), and the last pass gives m's child (m, open).
    for (int o = 0;; ) {
      const std::string* child_hi = hi;
      bool last = o >= v.bend();
      if (!last) {
        right_bound.assign(ent_key(&b, o));
        child_hi = &right_bound;
      }
      BLOCK c;
      if (fetch(child, at, &c, kInUse)) {
        std::string lo_copy = child_lo ? *child_lo : std::string();
        std::string hi_copy = child_hi ? *child_hi : std::string();
        visit(c, child, depth + 1, child_lo ? &lo_copy : nullptr, child_hi ? &hi_copy : nullptr);
      }
      if (last) break;
      left_bound.assign(ent_key(&b, o));
      child_lo = &left_bound;
      child = v.child(o);
      o = v.next(o);
    }
  }

  void walk_free_list() {
    RECPOS prev = 0;
    // prev starts at 0, so a bad ff is reported against the header. The first unusable link ends
    // the walk, and blocks further down the list may then show as lost.
    for (RECPOS at = dx_.ff(); at != -1;) {
      BLOCK b;
      if (!fetch(at, prev, &b, kFree)) return;  // ends cycles too
      ++report_.stats.free_blocks;
      if (b.p0() != kFreeMark) problem(at, "free block without p0 -2");
      prev = at;
      at = b.brec();
    }
  }

  void count_key(int n) {
    auto& s = report_.stats;
    // The first key sets both extremes, so entries must be raised only after these tests.
    if (s.entries == 0 || n < s.key_min) s.key_min = n;
    if (s.entries == 0 || n > s.key_max) s.key_max = n;
    ++s.entries;
    key_total_ += n;
  }

  void finish_stats() {
    auto& s = report_.stats;
    s.key_mean = s.entries ? static_cast<double>(key_total_) / static_cast<double>(s.entries) : 0.0;
    // No leaf was reached, so the number of depths visited stands in.
    if (s.levels == 0) s.levels = static_cast<int>(s.blocks_per_level.size());
  }

  const IX_DISK& dx_;
  std::int64_t size_;
  const BlockReader& read_;
  std::vector<unsigned char> seen_;
  int leaf_depth_ = -1;
  long long key_total_ = 0;
  CheckReport report_;
};

bool read_block(int fd, RECPOS at, BLOCK* out) {
  // A short read counts as a failure, so a partly filled block is never examined.
  return platform::read_at(fd, out, kBlockSize, at) == kBlockSize;
}

}  // namespace

CheckReport check_blocks(const BLOCK& root, const IX_DISK& dx, std::int64_t file_size,
                         const BlockReader& read) {
  return Checker(dx, file_size, read).run(root);
}

CheckReport check_file(const char* path) {
  std::int64_t size = 0;
  std::string why;
  int fd = platform::open_regular(path, &size, &why);
  if (fd < 0) {
    CheckReport bad;
    bad.problems.push_back({0, std::string("cannot open as a regular file: ") + path});
    return bad;
  }
  CheckReport r = check_open_file(fd);
  platform::close_file(fd);
  return r;
}

CheckReport check_open_file(int fd) {
  CheckReport bad;
  std::string why;
  const std::int64_t size = platform::regular_size(fd, &why);
  if (size < 0) {
    bad.problems.push_back({0, "not a regular file"});
    return bad;
  }
  unsigned char head[kHeaderSize];
  if (platform::read_at(fd, head, kHeaderSize, 0) != kHeaderSize) {
    bad.problems.push_back({0, "file shorter than the 1030-byte header"});
    bad.stats.file_size = size;
    return bad;
  }
  BLOCK root;
  IX_DISK dx;
  std::memcpy(&root, head, kBlockSize);
  std::memcpy(&dx, head + kBlockSize, sizeof dx);
  return check_blocks(root, dx, size, [fd](RECPOS at, BLOCK* out) { return read_block(fd, at, out); });
}

CheckReport check_index(const IX_DESC* pix) {
  // Cached blocks come first because a dirty one is newer than its bytes in the file. peek_cache
  // neither loads a block nor moves the current slot, so the library's working state stays as it
  // was.
  return check_blocks(pix->root, pix->dx, pix->flen, [pix](RECPOS at, BLOCK* out) {
    if (const BLOCK* b = detail::peek_cache(pix, at)) {
      std::memcpy(out, b, kBlockSize);
      return true;
    }
    return read_block(pix->ixfile, at, out);
  });
}

}  // namespace btree
