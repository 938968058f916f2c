/*
 * Writes under a temporary name and gives the file its real name at the end, without replacing
 * anything. create makes the file and arms the signal handlers, publish links it into place, and
 * discard removes it; a non-empty temp_ marks a file that still has to be published or removed.
 * The handlers find the file through one process-wide path buffer.
 */
#include "tools/bptool/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace bptool {
namespace {

// The one temporary file a signal must remove; a fixed buffer because only
// async-signal-safe calls may touch it.
char pending[4096];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];  // what each signal did before guard, given back by unguard

extern "C" void remove_pending(int sig) {
  if (pending[0]) ::unlink(pending);
  // The signal stays blocked while its handler runs, so the raise below takes effect on return and
  // meets the restored action, which by default ends the process.
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) ::sigaction(sig, &before[i], nullptr);
  ::raise(sig);
}

void guard(const std::string& path) {
  if (pending[0] || path.size() >= sizeof pending) return;
  std::memcpy(pending, path.c_str(), path.size() + 1);
  struct sigaction sa {};
  sa.sa_handler = remove_pending;
  sigemptyset(&sa.sa_mask);
  // The path is already in pending when the first handler goes in, so a handler never sees half a
  // name.
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &before[i]);
}

void unguard() {
  if (!pending[0]) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &before[i], nullptr);
  pending[0] = 0;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string reason(const std::string& name, int err) { return name + ": " + std::strerror(err); }

}  // namespace

bool NewFile::create(const std::string& dest, std::string* why) {
  struct stat st;
  // lstat does not follow links, so a symbolic link that leads nowhere also counts as existing.
  if (::lstat(dest.c_str(), &st) == 0) {
    *why = dest + ": already exists; give a new name (nothing is ever replaced)";
    return false;
  }
  std::size_t slash = dest.rfind('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  std::string dir = folder_of(dest);
  // "out/new.ix" gives "out/.new.ix.XXXXXX": the same folder, because neither a link nor a rename
  // can cross file systems.
  std::string pattern = (slash == std::string::npos ? "" : dest.substr(0, slash + 1)) + "." + base + ".XXXXXX";
  std::string buf = pattern;
  // No signal between making the file and knowing its name for removal.
  sigset_t stop, old;
  sigemptyset(&stop);
  for (int sig : kSignals) sigaddset(&stop, sig);
  ::sigprocmask(SIG_BLOCK, &stop, &old);
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since the calls that follow may change errno.
    int err = errno;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    *why = reason(dir, err);
    return false;
  }
  guard(buf);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  // The umask can be read only by setting it, hence the two calls. mkostemp makes the file 0600;
  // with a umask of 022 it becomes 0644.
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
  // The data is synced before the name is given, so that after a crash dest does not lead to
  // unwritten contents.
  if (::fsync(fd_) != 0) {
    *why = reason(temp_, errno);
  } else if (::fstat(fd_, &mine) != 0 || ::lstat(temp_.c_str(), &named) != 0 ||
             !S_ISREG(named.st_mode) || mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    *why = temp_ + ": replaced by another file while it was written";
  } else if (::link(temp_.c_str(), dest_.c_str()) == 0) {
    ::unlink(temp_.c_str());
    why->clear();
  } else if (errno != EEXIST &&
             ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_NOREPLACE) == 0) {
    why->clear();  // a folder without hard links
  } else {
    *why = errno == EEXIST ? dest_ + ": came to exist meanwhile; left as it was" : reason(dest_, errno);
  }
  // An empty why is the mark of success, which is why both publishing branches clear it.
  if (!why->empty()) {
    discard();
    return false;
  }
  // With temp_ empty, the destructor's discard does nothing.
  temp_.clear();
  ::close(fd_);
  fd_ = -1;
  unguard();
  // Syncing the folder makes the new name itself last; a failure here is not reported, as dest is
  // already in place.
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
  temp_.clear();
  ::close(fd_);
  fd_ = -1;
  unguard();
}

}  // namespace bptool
