// Raw-byte data files of the converters: the account's data file (only
// ever read), the scratch data file and convert.asc.  No text translation:
// records are binary and must keep their byte positions.
#ifndef CONVERT_STREAM_H
#define CONVERT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace convert {

// Prints "\n  Cannot <verb> <name>: <reason>\n" on standard output (the
// screen's line), "PROGRAM: <name>: cannot <verb>: <reason>" on standard
// error, and ends the program with exit status 1.
[[noreturn]] void fail(const char* verb, const char* name, const char* reason);
// The same with the reason of the last failed system call.
[[noreturn]] void fail_errno(const char* verb, const char* name);

// Result of reading the record at a position.
enum class Got { kRecord, kShort, kBadPos };

// One open file with a buffer for sequential transfers.
// Invariants: fd_ >= 0 while open; the buffer holds either writes not yet
// made (wlen_ > 0) or bytes read ahead ([rpos_, rlen_)), never both; a
// positioned read sees everything appended before it.
class Stream {
 public:
  // Existing regular file for reading and writing, or for reading only
  // when writing is refused for lack of permission (mode "r+").  False
  // with errno set when it cannot be opened; false with *refused saying
  // why (safe::not_regular: "is a FIFO, not a regular file") when what is
  // there is no regular file, which is closed again before a byte is read
  // (a FIFO is opened without waiting).
  bool open(const char* name, const char** refused);
  // Made fresh for reading and writing (safe::create_fresh); false with
  // the reason in *why.
  bool create(const char* name, std::string* why);
  // Takes over an open descriptor; name is the one messages give.
  void adopt(int fd, const char* name);
  // Appends n bytes at the end of what was written; a failed write ends
  // the program.
  void append(const void* p, std::size_t n);
  // Writes back what is pending; sequential reads start again at the
  // file's beginning.
  void rewind();
  // Reads the next len bytes in sequence; false at the end, and for a
  // cut-short last record.
  bool read_next(unsigned char* rec, std::size_t len);
  // One positioned read of len bytes at pos.
  Got read_at(std::int64_t pos, unsigned char* rec, std::size_t len);
  // Writes back what is pending and closes; checked.  Does nothing when
  // not open.
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const char* name() const { return name_; }

 private:
  void flush();

  static constexpr std::size_t kBuffer = 1 << 16;
  int fd_ = -1;
  char name_[256] = {};
  std::size_t wlen_ = 0, rpos_ = 0, rlen_ = 0;
  std::int64_t roff_ = 0;  // file offset of the next sequential read
  std::int64_t woff_ = 0;  // file offset of the next append (transfers are positioned)
  platform::FileMap map_;
  bool map_tried_ = false;
  unsigned char buf_[kBuffer];
};

// Finds name in the current directory regardless of ASCII case: name
// itself when it exists, otherwise the first matching entry in byte order.
// A name with a '/' is looked up as it stands.  Copies the found name
// into out (cap bytes) and returns out; returns name when none matches.
const char* find_nocase(const char* name, char* out, std::size_t cap);

}  // namespace convert

#endif
