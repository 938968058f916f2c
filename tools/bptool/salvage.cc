#include "tools/bptool/salvage.h"


#include <cerrno>
#include <cstring>

#include "btree/check.h"
#include "platform/file.h"

namespace bptool {
namespace {

class Scanner {
 public:
  Scanner(Salvage* s, const SalvageOptions& o, const SalvageSink& sink) : s_(s), o_(o), sink_(sink) {}

  // got: how many of the block's bytes the file holds (the rest read as 0).
  void block(btree::BLOCK& b, btree::RECPOS at, long got) {
    ++s_->blocks_read;
    if (got < btree::BLOCK::kEntriesAt) return reject(at, "cut short by the end of the file");
    const bool is_free = b.p0() == btree::kFreeMark && at != 0;
    const int held = std::min<int>(static_cast<int>(got) - btree::BLOCK::kEntriesAt, btree::kEntryArea);
    // A bend out of range either way (the field is signed: a flipped high
    // bit makes it negative) says nothing of where the entries end.
    const int limit = b.bend() >= 0 && b.bend() <= btree::kEntryArea ? std::min<int>(b.bend(), held) : held;
    if (is_free) {
      each_entry(b, limit, [this](const std::string&, btree::RECPOS r) { sink_.stale(r); });
      if (!o_.include_free) {
        ++s_->free_left_out;
        return;
      }
      if (b.bend() == 0) return;  // a free block that never held anything
      // Freeing overwrote p0 only: what the entries say the block was
      // (leaf or interior) is what its check must assume.
      b.set_p0(b.bend() >= 4 && btree::load_le32(b.entries()) == -1 ? -1 : btree::kHeaderSize);
    }
    const char* why = btree::block_problem(b, at == 0);
    if (!why && btree::BLOCK::kEntriesAt + b.bend() > got) why = "entries cut short by the end of the file";
    if (why) {
      reject(at, why);
      if (!o_.read_rejected) return;
      const long before = s_->entries_found;
      each_entry(b, limit, [&](std::string key, btree::RECPOS r) { add({std::move(key), r, at, true}); });
      if (s_->entries_found > before) ++s_->rejected_read;
      return;
    }
    ++s_->blocks_kept;
    if (is_free) ++s_->free_kept;
    else if (at != 0 && b.brec() != at) ++s_->kept_bad_brec;
    each_entry(b, b.bend(), [&](std::string key, btree::RECPOS r) { add({std::move(key), r, at}); });
  }

 private:
  void reject(btree::RECPOS at, const char* why) {
    // Reasons are compared by text: three blocks with one reason make one Rejection with blocks 3
    // and the position of the first.
    for (Rejection& r : s_->rejected)
      if (r.why == why) {
        ++r.blocks;
        return;
      }
    s_->rejected.push_back({why, 1, at});
  }

  void add(const SalvagedEntry& se) {
    ++s_->entries_found;
    sink_.entry(se);
  }

  Salvage* s_;
  SalvageOptions o_;
  const SalvageSink& sink_;
};

}  // namespace

long Salvage::rejected_blocks() const {
  long n = 0;
  for (const Rejection& r : rejected) n += r.blocks;
  return n;
}

Salvage salvage_file(const char* path, const SalvageOptions& o, const SalvageSink& sink) {
  Salvage s;
  std::int64_t size = 0;
  const int fd = platform::open_regular(path, &size, &s.open_error);
  if (fd < 0) return s;
  s.file_size = size;
  Scanner scan(&s, o, sink);
  // Only positions a RECPOS can name can hold a block of the index.
  const std::int64_t end = std::min<std::int64_t>(size, std::int64_t{INT32_MAX} + 1);
  // Positions run 0, kHeaderSize, kHeaderSize + kBlockSize and so on: the first step differs
  // because the root sits at 0, ahead of the rest.
  for (std::int64_t at = 0; at < end; at = at == 0 ? btree::kHeaderSize : at + btree::kBlockSize) {
    btree::BLOCK b{};
    long got = platform::read_at(fd, &b, btree::kBlockSize, at);
    if (got < 0) {
      // Entries found before the failed read have already gone to the sink, and the counts so far
      // are returned with the error.
      s.open_error = std::strerror(errno);
      break;
    }
    scan.block(b, static_cast<btree::RECPOS>(at), static_cast<long>(got));
  }
  platform::close_file(fd);
  return s;
}

}  // namespace bptool
