// Handle-level transfers between index files and memory.  Every transfer is
// one positioned read or write; any failure stops the program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "btree/internal.h"
#include "platform/file.h"

namespace btree {
namespace {

void default_stop(int msg, RECPOS number) {
  print_stop_line(msg, number);
  std::exit(1);
}

StopHandler stop_handler = default_stop;

// Positioned transfers until done, an error or end of file; the count
// transferred.
template <typename Op>
long transfer(Op op, long count) {
  long done = 0;
  while (done < count) {
    long n = op(done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

void print_stop_line(int msg, RECPOS number) {
  std::printf("\n  %s - Record Number %ld\n", kErrorText[msg], static_cast<long>(number));
}

StopHandler set_stop_handler(StopHandler h) {
  StopHandler old = stop_handler;
  stop_handler = h ? h : default_stop;
  return old;
}

namespace detail {

void ERROR(int msg, RECPOS number) {
  stop_handler(msg, number);
  std::abort();  // a handler that returns breaks its contract
}

void READ_IF(RECPOS pos, void* buf, int count) {
  ++io.reads;
  int fd = pci->ixfile;
  auto* p = static_cast<unsigned char*>(buf);
  long got = pos < 0 ? -1 : transfer([&](long done) {
    return platform::read_at(fd, p + done, static_cast<std::size_t>(count - done), std::int64_t{pos} + done);
  }, count);
  if (got != count) ERROR(1, pos);
}

void WRITE_IF(int fd, RECPOS pos, const void* buf, int count) {
  ++io.writes;
  auto* p = static_cast<const unsigned char*>(buf);
  long put = pos < 0 ? -1 : transfer([&](long done) {
    return platform::write_at(fd, p + done, static_cast<std::size_t>(count - done), std::int64_t{pos} + done);
  }, count);
  if (put != count) ERROR(2, pos);
}

int CREAT_IF(const char* name) {
  int fd = platform::open_file(name, platform::kReadWrite | platform::kCreate | platform::kTruncate);
  if (fd < 0) ERROR(0, 0);
  return fd;
}

int OPEN_IF(const char* name) {
  int fd = platform::open_file(name, platform::kReadWrite);
  // Files copied from old media are often read-only.  Reading them is all
  // a converter does; a write, should one come, fails with the write error.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = platform::open_file(name, platform::kRead);
  if (fd < 0) ERROR(0, 0);
  return fd;
}

void CLOSE_IF(int fd) {
  if (platform::close_file(fd) != 0 && errno != EINTR) ERROR(2, 0);
}

void assert_failed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "btree: invariant broken: %s (%s:%d)\n", cond, file, line);
  std::abort();
}

}  // namespace detail
}  // namespace btree
