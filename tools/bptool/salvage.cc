#include "tools/bptool/salvage.h"


#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "btree/check.h"
#include "platform/file.h"

namespace bptool {
namespace {

constexpr btree::RECPOS kFreeMark = -2;

class Scanner {
 public:
  Scanner(Salvage* s, bool include_free) : s_(s), include_free_(include_free) {}

  // got: how many of the block's bytes the file holds (the rest read as 0).
  void block(btree::BLOCK& b, btree::RECPOS at, long got) {
    ++s_->blocks_read;
    if (got < btree::BLOCK::kEntriesAt) return reject(at, "cut short by the end of the file");
    const bool is_free = b.p0() == kFreeMark && at != 0;
    if (is_free) {
      if (!include_free_) {
        ++s_->free_left_out;
        return;
      }
      if (b.bend() == 0) return;  // a free block that never held anything
      // Freeing overwrote p0 only: what the entries say the block was
      // (leaf or interior) is what its check must assume.
      b.set_p0(b.bend() >= 4 && btree::load_le32(b.entries()) == -1 ? -1 : btree::kHeaderSize);
    }
    if (const char* why = btree::block_problem(b, at == 0)) return reject(at, why);
    if (btree::BLOCK::kEntriesAt + b.bend() > got) return reject(at, "entries cut short by the end of the file");
    ++s_->blocks_kept;
    if (is_free) ++s_->free_kept;
    else if (at != 0 && b.brec() != at) ++s_->kept_bad_brec;
    const unsigned char* e = b.entries();
    for (int o = 0; o < b.bend();) {
      SalvagedEntry se{reinterpret_cast<const char*>(e + o + 8), btree::load_le32(e + o + 4), at};
      o += btree::kEntryOverhead + static_cast<int>(se.key.size());
      std::string id = se.key;
      id.push_back('\0');
      id.append(reinterpret_cast<const char*>(&se.recptr), sizeof se.recptr);
      if (seen_.insert(std::move(id)).second) s_->entries.push_back(std::move(se));
      else ++s_->repeated;
    }
  }

 private:
  void reject(btree::RECPOS at, const char* why) {
    for (Rejection& r : s_->rejected)
      if (r.why == why) {
        ++r.blocks;
        return;
      }
    s_->rejected.push_back({why, 1, at});
  }

  Salvage* s_;
  bool include_free_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

long Salvage::rejected_blocks() const {
  long n = 0;
  for (const Rejection& r : rejected) n += r.blocks;
  return n;
}

Salvage salvage_file(const char* path, bool include_free) {
  Salvage s;
  // kNonBlock: opening a FIFO must not wait for a writer.
  int fd = platform::open_file(path, platform::kRead | platform::kNonBlock);
  const platform::Kind kind = fd < 0 ? platform::Kind::kUnknown : platform::kind_of(fd);
  const std::int64_t size = kind == platform::Kind::kRegular ? platform::file_size(fd) : -1;
  if (fd < 0 || kind == platform::Kind::kUnknown || (kind == platform::Kind::kRegular && size < 0)) {
    s.open_error = std::strerror(errno);
    if (fd >= 0) platform::close_file(fd);
    return s;
  }
  if (kind != platform::Kind::kRegular) {
    s.open_error = "not a regular file";
    platform::close_file(fd);
    return s;
  }
  s.file_size = size;
  Scanner scan(&s, include_free);
  // Only positions a RECPOS can name can hold a block of the index.
  const std::int64_t end = std::min<std::int64_t>(size, std::int64_t{INT32_MAX} + 1);
  for (std::int64_t at = 0; at < end; at = at == 0 ? btree::kHeaderSize : at + btree::kBlockSize) {
    btree::BLOCK b{};
    long got = platform::read_at(fd, &b, btree::kBlockSize, at);
    if (got < 0) {
      s.open_error = std::strerror(errno);
      break;
    }
    scan.block(b, static_cast<btree::RECPOS>(at), static_cast<long>(got));
  }
  platform::close_file(fd);
  return s;
}

}  // namespace bptool
