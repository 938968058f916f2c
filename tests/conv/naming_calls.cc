#include "tests/conv/naming_calls.h"

#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace convtest {
namespace {

NamingMoment next;

// The call itself, with the moment around it; the moment is taken first,
// so what it does (a rename of its own) is passed on untouched.
template <typename Call>
int naming(const char* from, const char* to, Call call) {
  if (!next.to.empty() && next.to != to) return call();
  NamingMoment m = std::exchange(next, {});
  if (m.before) m.before(from, to);
  const int r = call();
  if (r == 0 && m.after) m.after(from, to);
  return r;
}

}  // namespace

#if defined(__linux__)
bool at_next_naming(NamingMoment m) {
  next = std::move(m);
  return true;
}
#else
bool at_next_naming(NamingMoment) { return false; }
#endif

}  // namespace convtest

#if defined(__linux__)
// Defined in the program, these are the ones its own code and the shared
// libraries call; the system call underneath does the work.
extern "C" {
int link(const char* from, const char* to) noexcept {
  return convtest::naming(from, to, [&] { return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0)); });
}
int linkat(int fromdir, const char* from, int todir, const char* to, int flags) noexcept {
  return convtest::naming(from, to, [&] { return static_cast<int>(::syscall(SYS_linkat, fromdir, from, todir, to, flags)); });
}
int rename(const char* from, const char* to) noexcept {
  return convtest::naming(from, to, [&] { return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0)); });
}
int renameat(int fromdir, const char* from, int todir, const char* to) noexcept {
  return convtest::naming(from, to, [&] { return static_cast<int>(::syscall(SYS_renameat2, fromdir, from, todir, to, 0)); });
}
int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) noexcept {
  return convtest::naming(from, to, [&] { return static_cast<int>(::syscall(SYS_renameat2, fromdir, from, todir, to, flags)); });
}
}
#endif
