// The file layer on Windows.  Descriptors are the C runtime's, made from
// handles opened here (binary, not inherited, shareable for reading,
// writing and deleting as POSIX files are); the work is done on the
// handles.  <windows.h> is included here only: its macros (ERROR among
// them) must not reach the rest of the code.
#include "platform/file.h"
#include "platform/interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>
#include <fcntl.h>
#include <io.h>
#include <direct.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

namespace platform {
namespace {

int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// errno from the thread's last error; the failure value passes through.
template <typename T>
T fail(T value) {
  errno = errno_of(GetLastError());
  return value;
}

HANDLE handle_of(int fd) {
  intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for a handle just opened (the descriptor owns it), or -1.
int adopt(HANDLE h, bool write) {
  if (h == INVALID_HANDLE_VALUE) return fail(-1);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (write ? _O_RDWR : _O_RDONLY));
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

Kind kind_of_attributes(DWORD a) {
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::kLink;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDirectory;
  if (a & FILE_ATTRIBUTE_DEVICE) return Kind::kDevice;
  return Kind::kRegular;
}

bool identify_handle(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail(false);
  id->volume = info.dwVolumeSerialNumber;
  id->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

int open_file(const char* name, unsigned how) {
  const bool write = how & kReadWrite;
  DWORD disposition = OPEN_EXISTING;
  if ((how & kCreate) && (how & kExclusive)) disposition = CREATE_NEW;
  else if ((how & kCreate) && (how & kTruncate)) disposition = CREATE_ALWAYS;
  else if (how & kCreate) disposition = OPEN_ALWAYS;
  else if (how & kTruncate) disposition = TRUNCATE_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (how & kNoFollow) {
    // Refuse a reparse point rather than open what it leads to.
    DWORD a = GetFileAttributesA(name);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      errno = ELOOP;
      return -1;
    }
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE h = CreateFileA(name, GENERIC_READ | (write ? GENERIC_WRITE : 0), kShareAll, nullptr,
                         disposition, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);  // a device or pipe is never a file of ours
    errno = ENODEV;
    return -1;
  }
  return adopt(h, write);
}

namespace {

// What a positioned transfer on fd at offset `at` needs: the handle (or
// INVALID_HANDLE_VALUE with errno set), the offset as an OVERLAPPED, and
// the count one call moves.
struct Positioned {
  HANDLE h;
  OVERLAPPED o{};
  DWORD ask;
};

Positioned positioned(int fd, std::size_t count, std::int64_t at) {
  Positioned p{handle_of(fd), {}, count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count)};
  if (p.h == INVALID_HANDLE_VALUE || at < 0) {
    errno = p.h == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
    p.h = INVALID_HANDLE_VALUE;
    return p;
  }
  p.o.Offset = static_cast<DWORD>(at);
  p.o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return p;
}

// One transfer of p.ask bytes at p's offset.  Through the handle's own
// file pointer, put back after: a transfer given an OVERLAPPED moves that
// pointer all the same on a handle not opened for overlapped transfers,
// and under wine it costs a trip to its server (to post a completion no
// port waits for) that the pointer's moves do not.  The C runtime's
// streams on the same descriptor go on from where they were.  (Every
// file here is opened for synchronous transfers, which alone take a
// transfer without an OVERLAPPED.)  Where the pointer cannot be asked or
// moved, the transfer is the OVERLAPPED one, and its answer the system's.
template <typename Transfer>
BOOL at_offset(const Positioned& p, Transfer transfer) {
  LARGE_INTEGER was{}, to{};
  to.QuadPart = (std::int64_t{p.o.OffsetHigh} << 32) | p.o.Offset;
  if (!SetFilePointerEx(p.h, LARGE_INTEGER{}, &was, FILE_CURRENT) || !SetFilePointerEx(p.h, to, nullptr, FILE_BEGIN)) {
    OVERLAPPED o = p.o;
    return transfer(&o);
  }
  const BOOL ok = transfer(nullptr);
  const DWORD e = GetLastError();
  SetFilePointerEx(p.h, was, nullptr, FILE_BEGIN);
  SetLastError(e);
  return ok;
}

}  // namespace

long read_at(int fd, void* buf, std::size_t count, std::int64_t at) {
  Positioned p = positioned(fd, count, at);
  if (p.h == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  if (!at_offset(p, [&](OVERLAPPED* o) { return ReadFile(p.h, buf, p.ask, &got, o); })) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return fail(-1L);
  }
  return static_cast<long>(got);
}

long write_at(int fd, const void* buf, std::size_t count, std::int64_t at) {
  Positioned p = positioned(fd, count, at);
  if (p.h == INVALID_HANDLE_VALUE) return -1;
  DWORD put = 0;
  if (!at_offset(p, [&](OVERLAPPED* o) { return WriteFile(p.h, buf, p.ask, &put, o); })) return fail(-1L);
  return static_cast<long>(put);
}

std::int64_t file_size(int fd) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(fd), &size)) return fail(std::int64_t{-1});
  return size.QuadPart;
}

// The system's files are quick enough to reach from here.
void keep_in_memory(int) {}

namespace {

// ---- mappings ----
// A section of a file is at most as long as the file (a longer one would
// lengthen it), so a view covers the file as it was when mapped: what the
// process's own positioned writes add is taken in by mapping the file
// again, at the first copy that reaches it.  FileMap::base names the
// View; the view's own address is only here.  While a view is open the
// system refuses to cut the file below it (ERROR_USER_MAPPED_FILE), and
// to delete it or rename another file over it: every caller closes its
// mappings before it removes or replaces a file.
struct View {
  int fd = -1;                         // the descriptor it was made for
  HANDLE file = INVALID_HANDLE_VALUE;  // ours, for mapping again
  unsigned char* at = nullptr;         // null while the file is empty
  std::int64_t len = 0;                // the bytes the view covers
  bool writable = false;
  FileId id;
};

// The views open, for a sync of their file and for an interrupt, which
// must close them before it can delete their files.
constexpr int kViews = 128;
View* volatile views[kViews];

constexpr std::int64_t kReserve = (std::int64_t{1} << 31) + (1 << 16);

View* view_of(const FileMap* m) { return m ? reinterpret_cast<View*>(m->base) : nullptr; }

// Maps v->file as long as it is now; false when it is empty or cannot be
// mapped (then not tried again: the positioned calls serve it).
bool map_view(View* v) {
  LARGE_INTEGER size;
  if (v->file == INVALID_HANDLE_VALUE || !GetFileSizeEx(v->file, &size)) return false;
  if (v->at && size.QuadPart == v->len) return true;  // nothing new to take in
  if (v->at) UnmapViewOfFile(v->at);
  v->at = nullptr;
  v->len = 0;
  if (size.QuadPart <= 0) return false;
  // Size 0: the section is the file as it is, never longer.  A descriptor
  // opened for reading only makes only a read-only section.
  HANDLE s = nullptr;
  if (v->writable) {
    s = CreateFileMappingA(v->file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (!s && GetLastError() == ERROR_ACCESS_DENIED) v->writable = false;
  }
  if (!v->writable) s = CreateFileMappingA(v->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* p = s ? MapViewOfFile(s, v->writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (s) CloseHandle(s);  // the view holds the section
  if (!p) {
    CloseHandle(v->file);
    v->file = INVALID_HANDLE_VALUE;
    return false;
  }
  v->at = static_cast<unsigned char*>(p);
  v->len = size.QuadPart;
  return true;
}

// Set by an interrupt, which closes views the main thread may be copying
// through: that thread then stops there, and the interrupt ends the process.
std::atomic<bool> interrupting{false};

LONG WINAPI park_copy(EXCEPTION_POINTERS* e) {
  if (interrupting && e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
    for (;;) Sleep(INFINITE);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Whether park_copy is in (install_fault_handlers): without it a copy
// through a view an interrupt closed would end the program with the
// access violation, so nothing is mapped.
bool parking = false;

// Closes the views of the file at name (they are mapped again, where the
// file still allows it, at their next copy).
void close_views_of(const char* name) {
  FileId id;
  if (!identify(name, &id)) return;
  for (View* v : views)
    if (v && v->at && v->id == id) {
      UnmapViewOfFile(v->at);
      v->at = nullptr;
      v->len = 0;
    }
}

bool remote(HANDLE h) {
  FILE_REMOTE_PROTOCOL_INFO info;
  return GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &info, sizeof info) != 0;
}

bool inside(std::int64_t at, std::size_t count, std::int64_t end) {
  return at >= 0 && static_cast<std::int64_t>(count) <= end && at <= end - static_cast<std::int64_t>(count);
}

// A view is mapped again once the file has grown past it by a
// kRemapAfter'th of its length, not at every block: a mapping costs the
// system its work (under wine six trips to its server, and the pages'
// faults again), and an index that grows a block at a time would be
// mapped again for nearly every block it gains.  Meanwhile the positioned
// calls serve the bytes past the view (they cost wine no such trip).
constexpr std::int64_t kRemapAfter = 8;

// The view of m with [at, at + count) in it, mapped again when the file
// has grown far enough past it; null when the bytes are not below end,
// or are past the view before then.
View* covering(FileMap* m, std::size_t count, std::int64_t at, std::int64_t end) {
  View* v = view_of(m);
  if (v == nullptr || !inside(at, count, std::min(end, kReserve))) return nullptr;
  if (!inside(at, count, v->len)) {
    if (v->at && m->known - v->len < v->len / kRemapAfter) return nullptr;  // not yet
    if (!map_view(v)) return nullptr;
  }
  return inside(at, count, v->len) ? v : nullptr;
}

}  // namespace

int close_file(int fd) {
  // A view outlives no descriptor of its own: the file is free to be
  // removed once its descriptors are closed, as on other systems.
  for (View* v : views)
    if (v && v->fd == fd && v->file != INVALID_HANDLE_VALUE) {
      if (v->at) UnmapViewOfFile(v->at);
      CloseHandle(v->file);
      v->file = INVALID_HANDLE_VALUE;
      v->at = nullptr;
      v->len = 0;
    }
  return _close(fd);
}

void install_fault_handlers() {
  if (!parking) parking = AddVectoredExceptionHandler(1, park_copy) != nullptr;
}

bool map_file(int fd, FileMap* m, bool read_only) {
  unmap_file(m);
  if constexpr (sizeof(void*) < 8) return false;
  HANDLE h = handle_of(fd);
  if (!parking || kind_of(fd) != Kind::kRegular || remote(h)) return false;
  int slot = 0;
  while (slot < kViews && views[slot]) ++slot;
  if (slot == kViews) return false;
  auto* v = new View;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &v->file, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
      !identify_handle(v->file, &v->id)) {
    if (v->file != INVALID_HANDLE_VALUE) CloseHandle(v->file);
    delete v;
    return false;
  }
  v->fd = fd;
  v->writable = !read_only;
  map_view(v);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(v->file, &size)) size.QuadPart = 0;
  views[slot] = v;
  m->base = reinterpret_cast<unsigned char*>(v);
  m->known = std::min<std::int64_t>(size.QuadPart, kReserve);
  m->store_end = v->writable ? kReserve : 0;
  return true;
}

void unmap_file(FileMap* m) {
  if (View* v = view_of(m)) {
    for (auto& slot : views)
      if (slot == v) slot = nullptr;
    if (v->at) UnmapViewOfFile(v->at);
    if (v->file != INVALID_HANDLE_VALUE) CloseHandle(v->file);
    delete v;
  }
  *m = FileMap{};
}

bool map_read(FileMap* m, void* buf, std::size_t count, std::int64_t at) {
  View* v = covering(m, count, at, m ? m->known : 0);
  if (!v) return false;
  std::memcpy(buf, v->at + at, count);
  return true;
}

void map_prefetch(const FileMap* m, std::size_t count, std::int64_t at) {
  // Only a view in place already: mapping one here would be work the hint
  // is not worth.
  View* v = view_of(m);
  if (v == nullptr || v->at == nullptr || !inside(at, count, std::min(m->known, kReserve)) || !inside(at, count, v->len))
    return;
  for (std::size_t i = 0; i < count; i += 64) __builtin_prefetch(v->at + at + i);
}

// A growing file is mapped again in steps of its own here (map_grown's
// remaps); nothing is grown ahead.
bool map_grow_ahead(int, FileMap*, std::int64_t) { return false; }

bool map_cut(int fd, FileMap* m, std::int64_t length) {
  if (_chsize_s(fd, length) != 0) return false;
  if (m != nullptr && m->known > length) m->known = length;
  return true;
}

bool map_write(FileMap* m, const void* buf, std::size_t count, std::int64_t at) {
  View* v = covering(m, count, at, m ? std::min(m->known, m->store_end) : 0);
  if (!v || !v->writable) return false;
  std::memcpy(v->at + at, buf, count);
  return true;
}

Kind kind_at(const char* name) {
  DWORD a = GetFileAttributesA(name);
  if (a != INVALID_FILE_ATTRIBUTES) return kind_of_attributes(a);
  DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Kind::kAbsent;
  errno = errno_of(e);
  return Kind::kUnknown;
}

Kind kind_of(int fd) {
  HANDLE h = handle_of(fd);
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(h, &info)) return fail(Kind::kUnknown);
      return kind_of_attributes(info.dwFileAttributes);
    }
    case FILE_TYPE_PIPE:
      return Kind::kFifo;
    case FILE_TYPE_CHAR:
      return Kind::kDevice;
    default:
      return Kind::kUnknown;
  }
}

bool identify(int fd, FileId* id) { return identify_handle(handle_of(fd), id); }

bool identify(const char* name, FileId* id) {
  // No access asked: works on files others hold open; backup semantics
  // lets a folder be named too.
  HANDLE h = CreateFileA(name, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(false);
  bool ok = identify_handle(h, id);
  CloseHandle(h);
  return ok;
}

bool sync_file(int fd) {
  // What was stored through a view reaches the file's cache with its own
  // flush; the file's flush then takes it to the disk.
  FileId id;
  if (identify(fd, &id))
    for (View* v : views)
      if (v && v->at && v->writable && v->id == id && !FlushViewOfFile(v->at, 0)) return fail(false);
  return FlushFileBuffers(handle_of(fd)) ? true : fail(false);
}

// MOVEFILE_WRITE_THROUGH makes the rename itself durable.
bool sync_folder(const char*) { return true; }

bool replace_file(const char* from, const char* to) {
  close_views_of(to);
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? true : fail(false);
}

bool publish_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) ? true : fail(false);
}

// No way to name a file by its handle: by name.
bool publish_file(int, const char* from, const char* to) { return publish_file(from, to); }

bool remove_file(const char* name) {
  close_views_of(name);
  return DeleteFileA(name) ? true : fail(false);
}

int create_temp(std::string* pattern, const char* /*like: permissions are the folder's*/) {
  static std::mt19937_64 pick{std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount64()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t x = pattern->size() >= 6 ? pattern->size() - 6 : 0;
  if (pattern->compare(x, std::string::npos, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = x; i < pattern->size(); ++i) (*pattern)[i] = kLetters[pick() % 36];
    int fd = open_file(pattern->c_str(), kReadWrite | kCreate | kExclusive | kNoFollow);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

long lock_folder(const char* dir) {
  // A lock file no one else may open, removed by the system when the
  // handle goes, at exit or at a kill: the folder is never left locked.
  const std::string name = join_path(dir, ".bondconv-lock");
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A folder this process cannot write in gets nothing of its own
    // written there either (a converter reading old media, its result
    // given with -o): the lock is then a handle on the folder itself,
    // which keeps it from being renamed or removed meanwhile.  It does not
    // keep out a writer with rights this process lacks, as POSIX's flock
    // would; the account's files this process has open still cannot be
    // replaced or cut under it on Windows.
    if ((e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT) && !folder_writable(dir))
      h = CreateFileA(dir, GENERIC_READ, kShareAll & ~FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      SetLastError(e);
      return fail(-1L);
    }
  }
  return static_cast<long>(reinterpret_cast<intptr_t>(h));
}

// The lock file's holder is not asked for by name here.
std::string folder_lock_holder(const char*) { return ""; }

void unlock_folder(long handle) {
  if (handle >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
}

namespace {

using detail::interrupt_names;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};
void (*before[3])(int);
bool handler_in = false;

extern "C" void remove_then_raise(int sig) {
  // The console's interrupt comes on a thread of its own: a copy the main
  // thread makes through a view closed here waits for the end.
  interrupting = true;
  for (auto& name : interrupt_names)
    if (name[0]) {
      close_views_of(name);
      DeleteFileA(name);
    }
  if (const std::size_t n = std::strlen(detail::interrupt_note); n > 0)
    _write(2, detail::interrupt_note, static_cast<unsigned>(n));
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) std::signal(sig, before[i]);
  std::raise(sig);
}

}  // namespace

void detail::install_interrupt_handler() {
  if (handler_in) return;
  handler_in = true;
  for (int i = 0; i < 3; ++i) {
    before[i] = std::signal(kSignals[i], remove_then_raise);
    if (before[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
  }
}

// No file size signal here: a write past a limit fails as any other.
void ignore_file_size_signal() {}

namespace {

// A process's creation time, or 0 when it cannot be told.
std::uint64_t created(HANDLE h) {
  FILETIME c, e, k, u;
  if (!GetProcessTimes(h, &c, &e, &k, &u)) return 0;
  return (std::uint64_t{c.dwHighDateTime} << 32) | c.dwLowDateTime;
}

}  // namespace

std::string process_tag() {
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(created(GetCurrentProcess()));
}

namespace {

// The byte a temporary's owner locks: far past any end a file reaches, so
// the lock never stands in the way of the file's own reads and writes.
OVERLAPPED hold_place() {
  OVERLAPPED o{};
  o.Offset = 0xFFFFFFFEu;
  o.OffsetHigh = 0x7FFFFFFFu;
  return o;
}

}  // namespace

bool hold_file(int fd) {
  // The system releases the lock when the handle is closed or the process ends.
  OVERLAPPED o = hold_place();
  if (!LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o)) return fail(false);
  return true;
}

bool file_held(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED o = hold_place();
  const bool taken = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o);
  const bool held = !taken && GetLastError() == ERROR_LOCK_VIOLATION;
  if (taken) {
    o = hold_place();
    UnlockFileEx(h, 0, 1, 0, &o);
  }
  CloseHandle(h);
  return held;
}

int duplicate(int fd) { return _dup(fd); }
long write_some(int fd, const void* buf, std::size_t count) {
  return _write(fd, buf, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
bool duplicate_onto(int fd, int onto) { return _dup2(fd, onto) == 0; }
bool is_terminal(int fd) { return _isatty(fd) != 0; }

std::vector<std::string> folder_names(const char* dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const std::string pattern = join_path(dir, "*");
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
      names.emplace_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

std::string working_folder() {
  char* dir = _getcwd(nullptr, 0);
  if (!dir) return "";
  std::string s = dir;
  std::free(dir);
  return s;
}

// The system's own reading of a drive's current folder ("C:name") and of
// the current drive's top ("\\name").
std::string absolute_path(const char* name) {
  if (is_absolute(name)) return name;
  char* full = _fullpath(nullptr, name, 0);
  if (!full) return "";
  std::string s = full;
  std::free(full);
  return s;
}

// A console window that holds this process alone was made for it: a
// shell (cmd, PowerShell) or another program would be attached too.  The
// window must be one the user sees: a console shown elsewhere (wine's
// bridge to a Unix terminal, whose window is hidden) is not closed under
// the user.  Taken at the first call, before any child.
// (user32 and shell32 are loaded only when asked: a program linked with
// them joins the window system at every start, which under wine starts
// its desktop process, with whatever display the first program had.)
namespace {

template <typename F>
F system_call(const wchar_t* library, const char* name) {
  HMODULE m = LoadLibraryW(library);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

}  // namespace

bool own_console() {
  static const bool own = [] {
    DWORD ids[2];
    if (GetConsoleProcessList(ids, 2) != 1) return false;
    const HWND window = GetConsoleWindow();
    if (window == nullptr) return false;
    using Visible = BOOL(WINAPI*)(HWND);
    const auto visible = system_call<Visible>(L"user32.dll", "IsWindowVisible");
    return visible && visible(window);
  }();
  return own;
}

namespace {

void wait_for_key() {
  std::fflush(nullptr);
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE) {
    static const wchar_t kText[] = L"\r\nPress a key to close this window.";
    DWORD done = 0;
    WriteConsoleW(out, kText, static_cast<DWORD>(std::wcslen(kText)), &done, nullptr);
    // Keys typed before (the Enter that ended the prompt) do not count.
    FlushConsoleInputBuffer(in);
    SetConsoleMode(in, ENABLE_PROCESSED_INPUT);
    for (;;) {
      INPUT_RECORD rec;
      DWORD got = 0;
      if (!ReadConsoleInputW(in, &rec, 1, &got) || got == 0) break;
      if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown) break;
    }
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

}  // namespace

void hold_own_console_at_exit() {
  static const bool held = own_console() && std::atexit(wait_for_key) == 0;
  (void)held;
}

std::string documents_folder() {
  using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
  const auto folder_path = system_call<FolderPath>(L"shell32.dll", "SHGetFolderPathA");
  char dir[MAX_PATH];
  if (!folder_path || folder_path(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, dir) != S_OK) return "";
  return dir;
}


bool change_folder(const char* dir) { return _chdir(dir) == 0; }

std::string program_file() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}
// Found by making a file there, as POSIX's access() asks the system
// itself: a folder's read-only attribute says nothing about the files in
// it (Explorer sets it on folders it customises), and what stops a write
// (the folder's access list, a read-only share or medium) shows in no
// attribute.  The file is hidden, removed by the system when its handle
// closes, and named by the process, so no one else's name is touched.
bool folder_writable(const char* dir) {
  const std::string base = join_path(dir, ".bondconv-write-test-" + process_tag() + "-");
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = base + std::to_string(attempt);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return fail(false);
  }
  errno = EEXIST;
  return false;
}

// The console's interrupts arrive on their own thread; there is nothing
// to hold back.
InterruptsHeld::InterruptsHeld() {}
InterruptsHeld::~InterruptsHeld() {}

void binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace platform
