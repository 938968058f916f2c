// The file layer on POSIX systems.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace platform {
namespace {

Kind kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Kind::kRegular;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return Kind::kFifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Kind::kDevice;
  return Kind::kOther;
}

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int open_file(const char* name, unsigned how) {
  int flags = (how & kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (how & kCreate) flags |= O_CREAT;
  if (how & kTruncate) flags |= O_TRUNC;
  if (how & kExclusive) flags |= O_EXCL;
  if (how & kNoFollow) flags |= O_NOFOLLOW;
  if (how & kNonBlock) flags |= O_NONBLOCK;
  return ::open(name, flags, 0666);
}

int close_file(int fd) { return ::close(fd); }

long read_at(int fd, void* buf, std::size_t count, std::int64_t at) {
  ssize_t n;
  do n = ::pread(fd, buf, count, static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long write_at(int fd, const void* buf, std::size_t count, std::int64_t at) {
  ssize_t n;
  do n = ::pwrite(fd, buf, count, static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

std::int64_t file_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

Kind kind_at(const char* name) {
  struct stat st;
  if (::lstat(name, &st) == 0) return kind(st);
  return errno == ENOENT || errno == ENOTDIR ? Kind::kAbsent : Kind::kUnknown;
}

Kind kind_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? kind(st) : Kind::kUnknown;
}

bool identify(int fd, FileId* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *id = id_of(st);
  return true;
}

bool identify(const char* name, FileId* id) {
  struct stat st;
  if (::stat(name, &st) != 0) return false;
  *id = id_of(st);
  return true;
}

bool same_file(const char* name, int fd) {
  FileId a, b;
  return fd >= 0 && identify(name, &a) && identify(fd, &b) && a == b;
}

bool sync_file(int fd) { return ::fsync(fd) == 0; }

bool sync_folder(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  // A file system that cannot sync folders has nothing more to do.
  return r == 0 || e == EINVAL || e == EROFS;
}

bool replace_file(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool publish_file(const char* from, const char* to) {
  if (::link(from, to) == 0) {
    ::unlink(from);
    return true;
  }
  if (errno == EEXIST) return false;
  // A folder without hard links.
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

int create_temp(std::string* pattern, const char* like) {
  int fd = ::mkostemp(pattern->data(), O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  ::fchmod(fd, like && ::stat(like, &st) == 0 ? st.st_mode & 07777 : new_file_mode());
  return fd;
}

long lock_folder(const char* dir) {
  // A lock on the folder itself: nothing is created, and a folder of
  // read-only files can be locked too.
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void unlock_folder(long handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

namespace {

// The file an interrupt must remove; a fixed buffer because only
// async-signal-safe calls may touch it.
char interrupt_name[4096];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];  // what each signal did before, given back by keep_on_interrupt

extern "C" void remove_then_raise(int sig) {
  if (interrupt_name[0]) ::unlink(interrupt_name);
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) ::sigaction(sig, &before[i], nullptr);
  ::raise(sig);
}

}  // namespace

void remove_on_interrupt(const char* name) {
  std::size_t n = std::strlen(name);
  if (interrupt_name[0] || n >= sizeof interrupt_name) return;
  std::memcpy(interrupt_name, name, n + 1);
  struct sigaction sa {};
  sa.sa_handler = remove_then_raise;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &before[i]);
}

void keep_on_interrupt() {
  if (!interrupt_name[0]) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &before[i], nullptr);
  interrupt_name[0] = 0;
}

static_assert(sizeof(sigset_t) <= 128);

InterruptsHeld::InterruptsHeld() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : kSignals) sigaddset(&stop, sig);
  ::sigprocmask(SIG_BLOCK, &stop, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsHeld::~InterruptsHeld() {
  ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

void binary_stdio() {}

}  // namespace platform
