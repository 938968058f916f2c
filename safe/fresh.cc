#include "safe/fresh.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace safe {
namespace {

// Why a file that is there must not be written through; null for a
// regular file (or nothing there).
const char* refusal(platform::Kind k) {
  switch (k) {
    case platform::Kind::kAbsent:
    case platform::Kind::kRegular:
      return nullptr;
    case platform::Kind::kLink:
      return "is a symbolic link; not written through";
    case platform::Kind::kDirectory:
      return "Is a directory";
    case platform::Kind::kFifo:
      return "is a FIFO, not a regular file";
    case platform::Kind::kDevice:
      return "is a device, not a regular file";
    default:
      return "is not a regular file";
  }
}

}  // namespace

bool absent_or_regular(const char* name, std::string* why) {
  const platform::Kind k = platform::kind_at(name);
  if (k == platform::Kind::kUnknown) {
    *why = std::strerror(errno);
    return false;
  }
  if (const char* r = refusal(k)) {
    *why = r;
    return false;
  }
  return true;
}

const char* not_regular(int fd) {
  const platform::Kind k = platform::kind_of(fd);
  if (k == platform::Kind::kRegular) return nullptr;
  if (k == platform::Kind::kUnknown || k == platform::Kind::kAbsent) return "cannot be told a regular file";
  return refusal(k);
}

int create_fresh(const char* name, std::string* why) {
  if (!absent_or_regular(name, why)) return -1;
  if (!platform::remove_file(name) && errno != ENOENT) {
    *why = std::strerror(errno);
    return -1;
  }
  // Exclusive and without following links: whatever appeared at name
  // since is not opened.
  int fd = platform::open_file(name, platform::kReadWrite | platform::kCreate | platform::kExclusive |
                                         platform::kNoFollow);
  if (fd < 0) *why = std::strerror(errno);
  return fd;
}

}  // namespace safe
