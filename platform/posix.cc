// The file layer on POSIX systems.
#include "platform/file.h"
#include "platform/held_file.h"
#include "platform/interrupt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
#if defined(__EMSCRIPTEN__)
  // The browser's C library keeps no mask (it answers 0777: no bit at
  // all), and the in-memory folder holds the page's files only.
  return 0666;
#endif
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The files keep_in_memory holds, by descriptor, or null for the system's
// file.  Invariant: held[fd] is set only while fd is open, and then it is
// all of that file's bytes (the file under its name is empty).
#if defined(__EMSCRIPTEN__)
constexpr int kHeld = 256;
HeldFile* held[kHeld];
HeldFile* held_of(int fd) { return fd >= 0 && fd < kHeld ? held[fd] : nullptr; }
#else
constexpr HeldFile* held_of(int) { return nullptr; }
#endif

}  // namespace

void keep_in_memory(int fd) {
#if defined(__EMSCRIPTEN__)
  // Past the table's end the file stays the system's: slower, as right.
  if (fd >= 0 && fd < kHeld && held[fd] == nullptr) held[fd] = new HeldFile;
#else
  (void)fd;
#endif
}

int open_file(const char* name, unsigned how) {
  int flags = (how & kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (how & kCreate) flags |= O_CREAT;
  if (how & kTruncate) flags |= O_TRUNC;
  if (how & kExclusive) flags |= O_EXCL;
  if (how & kNoFollow) flags |= O_NOFOLLOW;
  if (how & kNonBlock) flags |= O_NONBLOCK;
  return ::open(name, flags, 0666);
}

int close_file(int fd) {
#if defined(__EMSCRIPTEN__)
  if (HeldFile* h = held_of(fd)) {
    delete h;
    held[fd] = nullptr;
  }
#endif
  return ::close(fd);
}

long read_at(int fd, void* buf, std::size_t count, std::int64_t at) {
  if (const HeldFile* h = held_of(fd)) return h->read_at(buf, count, at);
  ssize_t n;
  do n = ::pread(fd, buf, count, static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long write_at(int fd, const void* buf, std::size_t count, std::int64_t at) {
  if (HeldFile* h = held_of(fd)) return h->write_at(buf, count, at);
  ssize_t n;
  do n = ::pwrite(fd, buf, count, static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

std::int64_t file_size(int fd) {
  if (const HeldFile* h = held_of(fd)) return h->size();
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

namespace {

// Address space reserved for a mapping: every position a 32-bit signed
// record number can name, plus a block.  Mapping past the end of the file
// costs nothing; only pages inside it are ever touched.
constexpr std::int64_t kReserve = (std::int64_t{1} << 31) + (1 << 16);

#if defined(__linux__)
// File systems whose pages another machine may take away, or whose
// mappings go through a user-space server: positioned calls only.
bool remote_or_fuse(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
      return true;
    default:
      return false;
  }
}
#else
bool remote_or_fuse(int) { return false; }
#endif

// ---- faults of a mapping ----
// A copy runs under a guard naming the mapped bytes it touches; SIGBUS on
// one of them (the page went with a cut of the file) jumps back to the
// guard.  The handler is installed by the program (install_fault_handlers),
// is never taken away, and passes every other SIGBUS on to what the
// program had before; a file is mapped only while it is in place.
struct Guard {
  sigjmp_buf env;
  const unsigned char* lo;
  const unsigned char* hi;
};
Guard* volatile active_guard = nullptr;  // the library is single-threaded
struct sigaction before_bus;

extern "C" void on_bus(int sig, siginfo_t* info, void* context) {
  Guard* g = active_guard;
  const auto* at = static_cast<const unsigned char*>(info->si_addr);
  if (g != nullptr && at >= g->lo && at < g->hi) {
    active_guard = nullptr;
    siglongjmp(g->env, 1);
  }
  if (before_bus.sa_flags & SA_SIGINFO) {
    before_bus.sa_sigaction(sig, info, context);
    return;
  }
  if (before_bus.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, and ignored before
  if (before_bus.sa_handler == SIG_DFL || before_bus.sa_handler == SIG_IGN) {
    // A fault cannot be ignored: end as the program would have without us
    // (the signal, raised while blocked here, arrives on return).
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
    return;
  }
  before_bus.sa_handler(sig);
}

bool bus_handler_in_place() {
  struct sigaction now;
  return ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_bus;
}

// memcpy under a guard on the mapped range [lo, lo + n); false after a fault.
bool guarded_copy(void* to, const void* from, std::size_t n, const unsigned char* lo) {
  Guard g;
  g.lo = lo;
  g.hi = lo + n;
  if (sigsetjmp(g.env, 0) != 0) {
    // Left the handler by a jump: SIGBUS is still blocked.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  active_guard = &g;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_guard = nullptr;
  return true;
}

bool inside(std::int64_t at, std::size_t count, std::int64_t end) {
  return at >= 0 && static_cast<std::int64_t>(count) <= end && at <= end - static_cast<std::int64_t>(count);
}

}  // namespace

bool map_file(int fd, FileMap* m, bool read_only) {
  unmap_file(m);
#if defined(__EMSCRIPTEN__)
  // The browser's files are JavaScript arrays: a mapping would be a copy
  // of the whole reserve in memory.
  return false;
#endif
#if defined(_POSIX_MAPPED_FILES) && _POSIX_MAPPED_FILES > 0
  if constexpr (sizeof(void*) < 8) return false;
  struct stat st;
  if (!bus_handler_in_place()) return false;  // a fault would end the program
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || remote_or_fuse(fd)) return false;
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) return false;
  const bool writable = !read_only && (mode & O_ACCMODE) == O_RDWR;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(kReserve), PROT_READ | (writable ? PROT_WRITE : 0),
                   MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  // Past the file size limit a positioned write fails; a store would not.
  std::int64_t limit = kReserve;
  struct rlimit fsize;
  if (::getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY)
    limit = std::min<std::int64_t>(limit, static_cast<std::int64_t>(fsize.rlim_cur));
  m->base = static_cast<unsigned char*>(p);
  m->known = std::min<std::int64_t>(st.st_size, kReserve);
  m->store_end = writable ? limit : 0;
  return true;
#else
  (void)fd;
  (void)read_only;
  return false;
#endif
}

void unmap_file(FileMap* m) {
  if (m->base) ::munmap(m->base, static_cast<std::size_t>(kReserve));
  *m = FileMap{};
}

// Puts on_bus in front unless it is there already; the handler it
// replaces gets every SIGBUS that is not a fault of a guarded copy.
void install_fault_handlers() {
  if (bus_handler_in_place()) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &before_bus);
}

bool map_read(FileMap* m, void* buf, std::size_t count, std::int64_t at) {
  if (m == nullptr || m->base == nullptr || !inside(at, count, std::min(m->known, kReserve))) return false;
  const unsigned char* from = m->base + at;
  if (guarded_copy(buf, from, count, from)) return true;
  unmap_file(m);
  return false;
}

void map_prefetch(const FileMap* m, std::size_t count, std::int64_t at) {
  if (m == nullptr || m->base == nullptr || !inside(at, count, std::min(m->known, kReserve))) return;
  for (std::size_t i = 0; i < count; i += 64) __builtin_prefetch(m->base + at + i);
}

bool map_grow_ahead(int fd, FileMap* m, std::int64_t end) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  if (m == nullptr || m->base == nullptr) return false;
  if (end <= m->known) return true;
  const std::int64_t step = std::max<std::int64_t>(std::int64_t{1} << 16, m->known / 8);
  const std::int64_t want = std::min(std::max(end, m->known + step), m->store_end);
  if (want < end) return false;
  // fallocate, not ftruncate: the blocks are taken now, so a store into
  // them cannot meet a full disk (which a sparse file would give as a
  // fault of the mapping).
  int r;
  do r = ::fallocate(fd, 0, static_cast<off_t>(m->known), static_cast<off_t>(want - m->known));
  while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  m->known = want;
  return true;
#else
  (void)fd;
  (void)m;
  (void)end;
  return false;
#endif
}

bool map_cut(int fd, FileMap* m, std::int64_t length) {
  int r;
  do r = ::ftruncate(fd, static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  if (m != nullptr && m->known > length) m->known = length;
  return true;
}

bool map_write(FileMap* m, const void* buf, std::size_t count, std::int64_t at) {
  if (m == nullptr || m->base == nullptr || !inside(at, count, std::min(m->known, m->store_end))) return false;
  unsigned char* to = m->base + at;
  if (guarded_copy(to, buf, count, to)) return true;
  unmap_file(m);
  return false;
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

bool sync_file(int fd) { return held_of(fd) != nullptr || ::fsync(fd) == 0; }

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
#if defined(__EMSCRIPTEN__)
  // The browser's in-memory folder has neither hard links nor a
  // no-replace rename; the page's one worker is its only user, so nothing
  // can come between the look and the rename.
  if (exists_at(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from, to) == 0;
#elif defined(__linux__)
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
#elif defined(__APPLE__)
  return ::renamex_np(from, to, RENAME_EXCL) == 0;
#else
  // No rename that refuses to replace: never publish over what may be
  // there, so the caller says it could not.
  errno = ENOTSUP;
  return false;
#endif
}

bool publish_file(int fd, const char* from, const char* to) {
#if defined(__linux__)
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) {
    struct stat named, mine;
    if (::lstat(from, &named) == 0 && ::fstat(fd, &mine) == 0 && S_ISREG(named.st_mode) &&
        named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
      ::unlink(from);
    return true;
  }
  // The file lost its last name meanwhile (someone removed it): never
  // published by name then, which would give whatever is there now.
  if (errno == EEXIST || (errno == ENOENT && ::access("/proc/self/fd", F_OK) == 0)) return false;
  // No /proc, or a folder without hard links: by name.
#endif
  (void)fd;
  return publish_file(from, to);
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

int create_temp(std::string* pattern, const char* like) {
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__)
  const int fd = ::mkostemp(pattern->data(), O_CLOEXEC);
  if (fd < 0) return -1;
#else
  // Not inherited by a child: the moment before the flag is set matters
  // only to a program that starts others, which these do not.
  const int fd = ::mkstemp(pattern->data());
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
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

std::string folder_lock_holder(const char* dir) {
#if defined(__linux__)
  struct stat st;
  if (::stat(dir, &st) != 0) return "";
  // Lines "1: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF", device numbers in hex.
  char want[96];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::FILE* f = std::fopen("/proc/locks", "r");
  if (!f) return "";
  long pid = 0;
  char line[256];
  while (pid == 0 && std::fgets(line, sizeof line, f)) {
    char kind[16], file[96];
    long p = 0;
    if (std::sscanf(line, "%*s %15s %*s %*s %ld %95s", kind, &p, file) == 3 && std::strcmp(kind, "FLOCK") == 0 &&
        std::strcmp(file, want) == 0)
      pid = p;
  }
  std::fclose(f);
  if (pid <= 0) return "";
  char path[64], name[64] = "";
  std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  if (std::FILE* c = std::fopen(path, "r")) {
    if (std::fgets(name, sizeof name, c)) name[std::strcspn(name, "\n")] = 0;
    std::fclose(c);
  }
  return (name[0] ? std::string(name) + ", " : std::string()) + "process " + std::to_string(pid);
#else
  (void)dir;
  return "";
#endif
}

namespace {

// The files an interrupt must remove; fixed buffers because only
// async-signal-safe calls may touch them.  A slot is changed only with the
// signals held, so the handler never sees half a name.
using detail::interrupt_names;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[3];  // what each signal did before the handler went in
bool handler_in = false;

extern "C" void remove_then_raise(int sig) {
  for (auto& name : interrupt_names)
    if (name[0]) ::unlink(name);
  if (const std::size_t n = std::strlen(detail::interrupt_note); n > 0) {
    const ssize_t wrote = ::write(STDERR_FILENO, detail::interrupt_note, n);
    (void)wrote;  // nothing more can be done about a note that cannot be written
  }
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) ::sigaction(sig, &before[i], nullptr);
  ::raise(sig);
}

}  // namespace

// The handler stays once in.  A signal the process ignores is left so.
void detail::install_interrupt_handler() {
  if (handler_in) return;
  handler_in = true;
  struct sigaction sa {};
  sa.sa_handler = remove_then_raise;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], nullptr, &before[i]);
    if (before[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &sa, nullptr);
  }
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

namespace {

// The start time of a process in the system's clock ticks since boot, or
// "" where the system does not say (then the process id alone names it).
std::string start_of(long pid) {
#if defined(__linux__)
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* f = std::fopen(path, "r");
  if (!f) return "";
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The name in parentheses may hold blanks: count fields after its end.
  const char* p = std::strrchr(buf, ')');
  if (!p) return "";
  // Field 3 (state) follows; the start time is field 22.
  for (int field = 2; field < 22 && *p; ++p)
    if (*p == ' ') ++field;
  std::string start;
  while (*p >= '0' && *p <= '9') start += *p++;
  return start;
#else
  (void)pid;
  return "";
#endif
}

}  // namespace

std::string process_tag() {
  const long pid = static_cast<long>(::getpid());
  const std::string start = start_of(pid);
  return std::to_string(pid) + (start.empty() ? "" : "-" + start);
}

bool hold_file(int fd) {
  // flock: the system drops it with the last descriptor, in any namespace.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool file_held(const char* name) {
#ifdef __EMSCRIPTEN__
  // The page's one worker is the only user of its in-memory folder and
  // its locks are no locks: a temporary there is taken for held, so a
  // running conversion's is never taken away.
  (void)name;
  return true;
#endif
  const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

int duplicate(int fd) {
  assert(held_of(fd) == nullptr);  // another descriptor would see the empty file
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
long write_some(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }
bool duplicate_onto(int fd, int onto) { return ::dup2(fd, onto) >= 0; }
bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::vector<std::string> folder_names(const char* dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string working_folder() {
  std::string dir(256, '\0');
  while (!::getcwd(dir.data(), dir.size())) {
    if (errno != ERANGE) return "";
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  return dir;
}

std::string absolute_path(const char* name) {
  if (is_absolute(name)) return name;
  const std::string here = working_folder();
  return here.empty() ? here : join_path(here, name);
}

// A terminal's window is the user's shell's, never the program's own.
bool own_console() { return false; }
void hold_own_console_at_exit() {}
std::string documents_folder() { return ""; }

bool change_folder(const char* dir) { return ::chdir(dir) == 0; }

std::string program_file() {
#ifdef __linux__
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) return path.substr(0, static_cast<std::size_t>(n));
#endif
  return "";
}
bool folder_writable(const char* dir) { return ::access(dir, W_OK) == 0; }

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
