// Counts of the transfer system calls this process makes.  syscalls.cc
// interposes pread, pwrite, read and write for the executable it is
// linked into and forwards each to the C library.
#ifndef BENCH_SYSCALLS_H
#define BENCH_SYSCALLS_H

#include <cstdint>

namespace bench {

struct Syscalls {
  std::uint64_t pread = 0, pwrite = 0, read = 0, write = 0;
};
Syscalls syscalls();

}  // namespace bench

#endif
