#include "convert/safe_file.h"

#include <dirent.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace convert::safe {
namespace {

std::string folder_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string base_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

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

// Temporaries not yet committed; removed at exit.  Never destroyed, so the
// exit handler can run after static destructors.
std::vector<std::string>& pending() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

void remove_pending() {
  for (const std::string& t : pending()) platform::remove_file(t.c_str());
  pending().clear();
}

void forget(const std::string& temp) {
  auto& p = pending();
  for (auto it = p.begin(); it != p.end(); ++it)
    if (*it == temp) {
      p.erase(it);
      return;
    }
}

std::string reason(const std::string& name, int err) { return name + ": " + std::strerror(err); }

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

bool prepare_fresh(const char* name, std::string* why) {
  int fd = create_fresh(name, why);
  if (fd < 0) return false;
  platform::close_file(fd);
  return true;
}

FolderLock::~FolderLock() { platform::unlock_folder(fd_); }

bool FolderLock::acquire(const char* dir, std::string* why) {
  assert(fd_ < 0);
  long handle = platform::lock_folder(dir);
  if (handle < 0) {
    *why = errno == EWOULDBLOCK ? "another conversion is running in this folder" : std::strerror(errno);
    return false;
  }
  fd_ = handle;
  if (DIR* d = ::opendir(dir)) {
    const std::size_t n = std::strlen(Replacement::kTempPrefix);
    const std::string folder = std::string(dir) + "/";
    while (const dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, Replacement::kTempPrefix, n) != 0) continue;
      const std::string path = folder + e->d_name;
      if (platform::kind_at(path.c_str()) == platform::Kind::kRegular) platform::remove_file(path.c_str());
    }
    ::closedir(d);
  }
  return true;
}

int Replacement::begin(const char* target, std::string* why, bool over_links) {
  const bool link_there = over_links && platform::kind_at(target) == platform::Kind::kLink;
  if (!link_there && !absent_or_regular(target, why)) return -1;
  target_ = target;
  const std::string folder =
      target_.find('/') == std::string::npos ? std::string() : folder_of(target_) + "/";
  temp_ = folder + kTempPrefix + base_of(target_) + ".XXXXXX";
  // The permissions of the file being replaced, or those a file made by
  // name would get.
  int fd = platform::create_temp(&temp_, link_there ? nullptr : target);
  if (fd < 0) {
    *why = std::strerror(errno);
    temp_.clear();
    return -1;
  }
  static const bool registered = std::atexit(remove_pending) == 0;
  (void)registered;
  pending().push_back(temp_);
  return fd;
}

bool Replacement::commit(std::string* why) {
  int fd = platform::open_file(temp_.c_str(), platform::kRead);
  bool synced = fd >= 0 && platform::sync_file(fd);
  int err = errno;
  if (fd >= 0) platform::close_file(fd);
  errno = err;
  if (!synced || !platform::replace_file(temp_.c_str(), target_.c_str())) {
    *why = std::strerror(errno);
    discard();
    return false;
  }
  forget(temp_);
  temp_.clear();
  // The rename is on disk only when the folder is.
  if (!platform::sync_folder(folder_of(target_).c_str())) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

void Replacement::discard() {
  if (temp_.empty()) return;
  platform::remove_file(temp_.c_str());
  forget(temp_);
  temp_.clear();
}

bool NewFile::create(const std::string& dest, std::string* why) {
  if (platform::kind_at(dest.c_str()) != platform::Kind::kAbsent) {
    *why = dest + ": already exists; give a new name (nothing is ever replaced)";
    return false;
  }
  std::size_t slash = dest.rfind('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  std::string buf =
      (slash == std::string::npos ? "" : dest.substr(0, slash + 1)) + Replacement::kTempPrefix + base + ".XXXXXX";
  int fd;
  {
    // No interrupt between making the file and knowing its name for removal.
    platform::InterruptsHeld held;
    fd = platform::create_temp(&buf, nullptr);
    if (fd < 0) {
      *why = reason(folder_of(dest), errno);
      return false;
    }
    platform::remove_on_interrupt(buf.c_str());
  }
  static const bool registered = std::atexit(remove_pending) == 0;
  (void)registered;
  pending().push_back(buf);
  dest_ = dest;
  temp_ = buf;
  fd_ = fd;
  return true;
}

bool NewFile::publish(std::string* why) {
  platform::FileId mine, named;
  if (!platform::sync_file(fd_)) {
    *why = reason(temp_, errno);
  } else if (!platform::identify(fd_, &mine) || platform::kind_at(temp_.c_str()) != platform::Kind::kRegular ||
             !platform::identify(temp_.c_str(), &named) || !(mine == named)) {
    *why = temp_ + ": replaced by another file while it was written";
  } else if (platform::publish_file(temp_.c_str(), dest_.c_str())) {
    forget(temp_);
    why->clear();
  } else {
    *why = errno == EEXIST ? dest_ + ": came to exist meanwhile; left as it was" : reason(dest_, errno);
  }
  if (!why->empty()) {
    discard();
    return false;
  }
  temp_.clear();
  platform::close_file(fd_);
  fd_ = -1;
  platform::keep_on_interrupt();
  platform::sync_folder(folder_of(dest_).c_str());
  return true;
}

void NewFile::discard() {
  if (temp_.empty()) return;
  platform::close_file(fd_);
  platform::remove_file(temp_.c_str());
  forget(temp_);
  temp_.clear();
  fd_ = -1;
  platform::keep_on_interrupt();
}

}  // namespace convert::safe
