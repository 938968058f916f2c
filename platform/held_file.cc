/*
 * Reads copy out of one heap block and writes copy into it; write_at checks the range, grows the
 * block, then stores, so a failed write leaves bytes and size unchanged.
 */
#include "platform/held_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

HeldFile::~HeldFile() { std::free(data_); }

long HeldFile::read_at(void* buf, std::size_t count, std::int64_t at) const {
  assert(size_ <= room_);
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<std::uint64_t>(at) >= size_) return 0;
  // Here at < size_, so the subtraction cannot wrap: with size_ 10, 8 bytes asked at 6 give 4.
  const std::size_t n = std::min(count, size_ - static_cast<std::size_t>(at));
  std::memcpy(buf, data_ + at, n);
  return static_cast<long>(n);
}

long HeldFile::write_at(const void* buf, std::size_t count, std::int64_t at) {
  assert(size_ <= room_);
  // Comparing count with kMost - at, once at is in range, avoids a sum that could overflow.
  if (at < 0 || at > kMost || static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(kMost - at)) {
    errno = at < 0 ? EINVAL : EFBIG;
    return -1;
  }
  const std::size_t end = static_cast<std::size_t>(at) + count;
  if (end > room_) {
    // Half as much again each time: a file written block by block is
    // copied a few times in all, not once a block.
    const std::size_t room = std::max(end, room_ + room_ / 2);
    // A failed realloc leaves the old block valid, so data_ is replaced only after the check.
    auto* grown = static_cast<unsigned char*>(std::realloc(data_, room));
    if (grown == nullptr) {
      errno = ENOSPC;
      return -1;
    }
    data_ = grown;
    room_ = room;
  }
  // Grown room is uninitialised: with size_ 10 and at 14, bytes 10 to 13 are cleared.
  if (static_cast<std::size_t>(at) > size_) std::memset(data_ + size_, 0, static_cast<std::size_t>(at) - size_);
  if (count > 0) std::memcpy(data_ + at, buf, count);
  size_ = std::max(size_, end);
  return static_cast<long>(count);
}

}  // namespace platform
