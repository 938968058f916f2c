// What both systems build from the calls posix.cc and windows.cc give:
// written once, above the system and below every caller.
#include "platform/file.h"

#include <cerrno>
#include <cstring>

namespace platform {

int open_regular(const char* name, std::int64_t* size, std::string* why) {
  const int fd = open_file(name, kRead | kNonBlock);
  if (fd < 0) {
    // Some systems refuse to open a folder at all ("Permission denied"):
    // what is wrong is still that it is no file.
    *why = kind_at(name) == Kind::kDirectory ? "not a regular file" : std::strerror(errno);
    return -1;
  }
  const Kind k = kind_of(fd);
  const std::int64_t n = k == Kind::kRegular ? file_size(fd) : -1;
  if (k == Kind::kRegular && n >= 0) {
    *size = n;
    return fd;
  }
  *why = k == Kind::kUnknown || k == Kind::kRegular ? std::strerror(errno) : "not a regular file";
  close_file(fd);
  return -1;
}

}  // namespace platform
