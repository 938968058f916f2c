// A file's bytes held in the process's own memory, read and written as
// copies with a file's rules: a read at or past the end moves 0 bytes, a
// write past the end leaves zeros in the gap, a negative position is
// EINVAL, a file grows no further than kMost (EFBIG), and a memory that
// cannot grow is a full disk (ENOSPC).  The browser's scratch files
// (keep_in_memory in posix.cc); plain work, so tested on every system.
#ifndef PLATFORM_HELD_FILE_H
#define PLATFORM_HELD_FILE_H

#include <cstddef>
#include <cstdint>

namespace platform {

// Invariant: size_ <= room_, and data_ holds room_ bytes (null while room_ is 0).
class HeldFile {
 public:
  // As far as a file may grow: what a 32-bit record position names.
  static constexpr std::int64_t kMost = std::int64_t{1} << 31;

  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // As platform::read_at and write_at: the count moved, or -1 with errno.
  long read_at(void* buf, std::size_t count, std::int64_t at) const;
  long write_at(const void* buf, std::size_t count, std::int64_t at);
  std::int64_t size() const { return static_cast<std::int64_t>(size_); }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0, room_ = 0;
};

}  // namespace platform

#endif
