#include "program/start.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program/name.h"
#include "platform/file.h"

namespace program {
namespace {

std::FILE* checked_output = stdout;

// At exit: what standard output still holds goes out, and a write that
// failed, now or before, is said and makes the status 1.
void check_output() {
  std::FILE* out = checked_output;
  if (!out) return;
  errno = 0;
  const bool failed = std::fflush(out) != 0 || std::ferror(out);
  if (!failed) return;
  int err = errno;
  if (err == 0) {
    // The write failed earlier and its reason is gone; a file or device
    // that refused then refuses one byte now and says why (a pipe or a
    // terminal is not written to again).
    const int fd = ::fileno(out);
    const platform::Kind k = platform::kind_of(fd);
    if ((k == platform::Kind::kRegular || k == platform::Kind::kDevice) &&
        platform::write_at(fd, "\n", 1, std::max<std::int64_t>(platform::file_size(fd), 0)) < 0)
      err = errno;
  }
  std::fprintf(stderr, "%s: standard output: %s\n", name(),
               err ? std::strerror(err) : "a write failed");
  std::_Exit(1);  // the last handler: the others have run
}

}  // namespace

void start_program(const char* name) {
  set_name(name);
  platform::ignore_file_size_signal();
  platform::install_fault_handlers();
  // Before check_output, so that it runs after it: the last line is read
  // before a window of the program's own closes.
  platform::hold_own_console_at_exit();
  static const bool registered = std::atexit(check_output) == 0;
  (void)registered;
}

void standard_output_is(std::FILE* out) { checked_output = out; }

}  // namespace program
