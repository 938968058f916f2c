#include "convert/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The kind of a file that is there and must not be written through.
const char* refusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link; not written through";
  if (S_ISDIR(st.st_mode)) return "Is a directory";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return nullptr;
}

// Temporaries not yet committed; removed at exit.  Never destroyed, so the
// exit handler can run after static destructors.
std::vector<std::string>& pending() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

void remove_pending() {
  for (const std::string& t : pending()) ::unlink(t.c_str());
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

bool sync_path(const char* name, int flags) {
  int fd = ::open(name, flags | O_CLOEXEC);
  if (fd < 0) return false;
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  return r == 0;
}



// The one temporary file a signal must remove; a fixed buffer because only
// async-signal-safe calls may touch it.
char signal_pending[4096];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];  // what each signal did before guard, given back by unguard

extern "C" void remove_on_signal(int sig) {
  if (signal_pending[0]) ::unlink(signal_pending);
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) ::sigaction(sig, &before[i], nullptr);
  ::raise(sig);
}

void guard(const std::string& path) {
  if (signal_pending[0] || path.size() >= sizeof signal_pending) return;
  std::memcpy(signal_pending, path.c_str(), path.size() + 1);
  struct sigaction sa {};
  sa.sa_handler = remove_on_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &before[i]);
}

void unguard() {
  if (!signal_pending[0]) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &before[i], nullptr);
  signal_pending[0] = 0;
}

std::string reason(const std::string& name, int err) { return name + ": " + std::strerror(err); }

}  // namespace

bool absent_or_regular(const char* name, std::string* why) {
  struct stat st;
  if (::lstat(name, &st) != 0) {
    if (errno == ENOENT) return true;
    *why = std::strerror(errno);
    return false;
  }
  if (const char* r = refusal(st)) {
    *why = r;
    return false;
  }
  return true;
}

int create_fresh(const char* name, std::string* why) {
  if (!absent_or_regular(name, why)) return -1;
  if (::unlink(name) != 0 && errno != ENOENT) {
    *why = std::strerror(errno);
    return -1;
  }
  // O_EXCL with O_NOFOLLOW: whatever appeared at name since is not opened.
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) *why = std::strerror(errno);
  return fd;
}

bool prepare_fresh(const char* name, std::string* why) {
  int fd = create_fresh(name, why);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::acquire(const char* dir, std::string* why) {
  assert(fd_ < 0);
  // A lock on the folder itself: nothing is created, and a folder of
  // read-only files can be locked too.
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "another conversion is running in this folder"
                                : std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  if (DIR* d = ::opendir(dir)) {
    const std::size_t n = std::strlen(Replacement::kTempPrefix);
    while (const dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, Replacement::kTempPrefix, n) != 0) continue;
      struct stat st;
      if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
  }
  return true;
}

int Replacement::begin(const char* target, std::string* why, bool over_links) {
  struct stat lst;
  const bool link_there = over_links && ::lstat(target, &lst) == 0 && S_ISLNK(lst.st_mode);
  if (!link_there && !absent_or_regular(target, why)) return -1;
  target_ = target;
  const std::string folder =
      target_.find('/') == std::string::npos ? std::string() : folder_of(target_) + "/";
  temp_ = folder + kTempPrefix + base_of(target_) + ".XXXXXX";
  int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    temp_.clear();
    return -1;
  }
  // The permissions a file made by name would get, or those of the file
  // being replaced.
  struct stat st;
  mode_t mode;
  if (!link_there && ::stat(target, &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  static const bool registered = std::atexit(remove_pending) == 0;
  (void)registered;
  pending().push_back(temp_);
  return fd;
}

bool Replacement::commit(std::string* why) {
  if (!sync_path(temp_.c_str(), O_RDONLY) || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    *why = std::strerror(errno);
    discard();
    return false;
  }
  forget(temp_);
  temp_.clear();
  // The rename is on disk only when the folder is; a file system that
  // cannot sync folders (EINVAL) has nothing more to do.
  if (!sync_path(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY) && errno != EINVAL &&
      errno != EROFS) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

void Replacement::discard() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  forget(temp_);
  temp_.clear();
}

bool NewFile::create(const std::string& dest, std::string* why) {
  struct stat st;
  if (::lstat(dest.c_str(), &st) == 0) {
    *why = dest + ": already exists; give a new name (nothing is ever replaced)";
    return false;
  }
  std::size_t slash = dest.rfind('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  std::string dir = folder_of(dest);
  std::string pattern =
      (slash == std::string::npos ? "" : dest.substr(0, slash + 1)) + Replacement::kTempPrefix + base + ".XXXXXX";
  std::string buf = pattern;
  // No signal between making the file and knowing its name for removal.
  sigset_t stop, old;
  sigemptyset(&stop);
  for (int sig : kSignals) sigaddset(&stop, sig);
  ::sigprocmask(SIG_BLOCK, &stop, &old);
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    *why = reason(dir, err);
    return false;
  }
  guard(buf);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  static const bool registered = std::atexit(remove_pending) == 0;
  (void)registered;
  pending().push_back(buf);
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  dest_ = dest;
  temp_ = buf;
  fd_ = fd;
  return true;
}

bool NewFile::publish(std::string* why) {
  struct stat mine, named;
  if (::fsync(fd_) != 0) {
    *why = reason(temp_, errno);
  } else if (::fstat(fd_, &mine) != 0 || ::lstat(temp_.c_str(), &named) != 0 ||
             !S_ISREG(named.st_mode) || mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    *why = temp_ + ": replaced by another file while it was written";
  } else if (::link(temp_.c_str(), dest_.c_str()) == 0) {
    ::unlink(temp_.c_str());
    forget(temp_);
    why->clear();
  } else if (errno != EEXIST &&
             ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_NOREPLACE) == 0) {
    forget(temp_);
    why->clear();  // a folder without hard links
  } else {
    *why = errno == EEXIST ? dest_ + ": came to exist meanwhile; left as it was" : reason(dest_, errno);
  }
  if (!why->empty()) {
    discard();
    return false;
  }
  temp_.clear();
  ::close(fd_);
  fd_ = -1;
  unguard();
  int dir = ::open(folder_of(dest_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void NewFile::discard() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  forget(temp_);
  temp_.clear();
  ::close(fd_);
  fd_ = -1;
  unguard();
}

}  // namespace convert::safe
