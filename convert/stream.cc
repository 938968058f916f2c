/*
 * Buffers appends and sequential reads of one file, and serves reads at a given position through a
 * mapping or, failing that, plain reads. Both directions share buf_, so rewind must come between
 * the last append and the first read_next. File offsets are kept here (woff_, roff_) rather than
 * taken from the descriptor, so a positioned read leaves the sequential one where it was. I/O
 * errors end in fail, while a short or badly placed record is returned to the caller.
 */
#include "convert/stream.h"

#include "convert/message.h"
#include "convert/names.h"
#include "safe/fresh.h"

#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace convert {

// Callers count on this not returning: flush, for one, adds n to its totals straight after the
// check.
void fail(const char* verb, const char* name, const char* reason) {
  std::printf("\n  Cannot %s %s: %s\n", verb, shown(name).c_str(), reason);
  stop(name, "cannot %s: %s", verb, reason);
}

// Call it before anything else can change errno.
void fail_errno(const char* verb, const char* name) {
  fail(verb, name, std::strerror(errno));
}

namespace {

// dst must hold 256 bytes; a longer name is cut there, but the file is opened by the full one.
bool open_as(int& fd, char* dst, const char* name, unsigned how) {
  std::snprintf(dst, 256, "%s", name);
  fd = platform::open_file(name, how);
  return fd >= 0;
}

}  // namespace

bool Stream::open(const char* name, const char** refused) {
  platform::unmap_file(&map_);
  map_tried_ = false;
  wlen_ = rpos_ = rlen_ = 0;
  roff_ = woff_ = 0;
  *refused = nullptr;
  // Without kNonBlock, opening a FIFO could hang before not_regular gets to refuse it.
  bool opened = open_as(fd_, name_, name, platform::kReadWrite | platform::kNonBlock);
  // Files copied from old media are often read-only; reading is all we do.
  if (!opened && (errno == EACCES || errno == EROFS || errno == EPERM))
    opened = open_as(fd_, name_, name, platform::kRead | platform::kNonBlock);
  // *refused is still null here, which tells the caller that the reason is in errno.
  if (!opened) return false;
  // A device (a link to /dev/zero reads as endless blank bonds), FIFO or
  // folder is no data file: refused before a byte is read.
  if ((*refused = safe::not_regular(fd_)) != nullptr) {
    platform::close_file(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool Stream::create(const char* name, std::string* why) {
  platform::unmap_file(&map_);
  map_tried_ = false;
  wlen_ = rpos_ = rlen_ = 0;
  roff_ = woff_ = 0;
  std::snprintf(name_, sizeof name_, "%s", name);
  fd_ = safe::create_fresh(name, why);
  return fd_ >= 0;
}

// The stream takes fd over, and close() closes it. Writing starts at offset 0 wherever fd stood.
void Stream::adopt(int fd, const char* name) {
  platform::unmap_file(&map_);
  map_tried_ = false;
  wlen_ = rpos_ = rlen_ = 0;
  roff_ = woff_ = 0;
  std::snprintf(name_, sizeof name_, "%s", name);
  fd_ = fd;
}

void Stream::flush() {
  std::size_t done = 0;
  while (done < wlen_) {
    // A write may take only part of the block, so done and woff_ advance by what was written and
    // the loop sends the rest.
    long n = platform::write_at(fd_, buf_ + done, wlen_ - done, woff_);
    if (n <= 0) fail_errno("write", name_);
    done += static_cast<std::size_t>(n);
    woff_ += n;
  }
  platform::map_grown(&map_, woff_);
  wlen_ = 0;
}

void Stream::append(const void* p, std::size_t n) {
  if (wlen_ + n > kBuffer) flush();
  if (n > kBuffer) fail("write", name_, "block too large");  // never for records or lines
  std::memcpy(buf_ + wlen_, p, n);
  wlen_ += n;
}

void Stream::rewind() {
  flush();
  rpos_ = rlen_ = 0;
  roff_ = 0;
}

bool Stream::read_next(unsigned char* rec, std::size_t len) {
  // With 30 bytes unread and len 100, the 30 move to the front and reading goes on until at least
  // 100 are there. len must not exceed kBuffer.
  if (rlen_ - rpos_ < len) {
    // Keep the unread tail and fill the rest of the buffer behind it.
    std::memmove(buf_, buf_ + rpos_, rlen_ - rpos_);
    rlen_ -= rpos_;
    rpos_ = 0;
    while (rlen_ < len) {
      long n = platform::read_at(fd_, buf_ + rlen_, kBuffer - rlen_, roff_);
      if (n < 0) fail_errno("read", name_);
      // A partial record at the end of the file counts as the end; rec is left untouched.
      if (n == 0) return false;
      rlen_ += static_cast<std::size_t>(n);
      roff_ += n;
    }
  }
  std::memcpy(rec, buf_ + rpos_, len);
  rpos_ += len;
  return true;
}

Got Stream::read_at(std::int64_t pos, unsigned char* rec, std::size_t len) {
  if (pos < 0) return Got::kBadPos;
  // Records still in the buffer must reach the file before they can be read back.
  if (wlen_ > 0) flush();
  if (!map_tried_) {
    map_tried_ = true;
    platform::map_file(fd_, &map_, true);
  }
  if (platform::map_read(&map_, rec, len, pos)) return Got::kRecord;
  std::size_t got = 0;
  while (got < len) {
    long n = platform::read_at(fd_, rec + got, len - got, pos + static_cast<std::int64_t>(got));
    if (n < 0) fail_errno("read", name_);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == len ? Got::kRecord : Got::kShort;
}

void Stream::close() {
  if (fd_ < 0) return;
  flush();
  platform::unmap_file(&map_);
  map_tried_ = false;
  int fd = fd_;
  // Cleared before the result is checked, so a second close() does nothing.
  fd_ = -1;
  if (platform::close_file(fd) != 0 && errno != EINTR) fail_errno("close", name_);
}

// The result is either name or out, so both must outlive its use.
const char* find_nocase(const char* name, char* out, std::size_t cap) {
  platform::FileId there;
  if (platform::name_start(name) != 0 || platform::identify(name, &there)) return name;
  const std::vector<std::string> found = names_nocase(".", name);
  if (found.empty()) return name;
  std::snprintf(out, cap, "%s", found.front().c_str());
  return out;
}

}  // namespace convert
