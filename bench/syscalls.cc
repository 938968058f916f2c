/*
 * Defines the transfer functions under their C library names, so that calls bound to these
 * definitions are counted and then forwarded to the real ones.
 */
#include "bench/syscalls.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>

namespace bench {
namespace {

std::atomic<std::uint64_t> n_pread{0}, n_pwrite{0}, n_read{0}, n_write{0};

// RTLD_NEXT searches past this object; an ordinary lookup could find the wrapper itself and
// recurse without end.
template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Four separate loads: with other threads running, this is not one consistent snapshot.
Syscalls syscalls() { return {n_pread.load(), n_pwrite.load(), n_read.load(), n_write.load()}; }

}  // namespace bench

using bench::next;

extern "C" {

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  // Looked up once, on the first call.
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  ++bench::n_pread;
  return real(fd, buf, n, off);
}
// Goes through pread, which does the counting.
ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return pread(fd, buf, n, off); }

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  ++bench::n_pwrite;
  return real(fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) { return pwrite(fd, buf, n, off); }

ssize_t read(int fd, void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  // Counts calls, not bytes, including those that fail.
  ++bench::n_read;
  return real(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  ++bench::n_write;
  return real(fd, buf, n);
}

}  // extern "C"
