// What the library, the converters and the tools need from the operating
// system's files, in one place: everything above this layer is the same
// on every system.  posix.cc and windows.cc implement it; CMake builds one.
//
// Descriptors are the C runtime's small integers on both systems, opened
// in binary mode and not inherited by child processes.  Calls that fail
// return -1 or false with errno set (mapped from the system's own code).
#ifndef PLATFORM_FILE_H
#define PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/path.h"

namespace platform {

// How open_file opens; kRead or kReadWrite, or'ed with the rest.
enum Open : unsigned {
  kRead = 0,
  kReadWrite = 1,
  kCreate = 2,     // make the file when it is not there
  kTruncate = 4,   // empty it
  kExclusive = 8,  // with kCreate: fail (EEXIST) when anything is at the name
  kNoFollow = 16,  // never open through a symbolic link or reparse point
  kNonBlock = 32,  // a FIFO does not wait for a writer
};
int open_file(const char* name, unsigned how);
int close_file(int fd);

// One positioned transfer (it may move fewer bytes than asked): the count
// moved, 0 at end of file, or -1.  Never moves a shared file position, so
// transfers at different offsets on one descriptor do not disturb
// each other.
long read_at(int fd, void* buf, std::size_t count, std::int64_t at);
long write_at(int fd, const void* buf, std::size_t count, std::int64_t at);

// The size of the open file, or -1.
std::int64_t file_size(int fd);

// Keeps the bytes of the file open on fd, a new empty scratch file of this
// run that only this descriptor reads and writes, where its transfers are
// cheapest, until close_file: in the browser in the module's own memory
// (each transfer a copy; a call out to the browser's in-memory folder per
// block was most of a large conversion's time there), the name left an
// empty file that nothing reads; elsewhere the system's file, as it is.
void keep_in_memory(int fd);

// The size of the file open on fd when it is a regular one; else -1 with
// *why set to the system's reason or "not a regular file".
std::int64_t regular_size(int fd, std::string* why);
// Opens a file that is only read and must be a regular one (a FIFO does
// not wait for a writer): the descriptor with *size set, or -1 with *why
// set as regular_size sets it.
int open_regular(const char* name, std::int64_t* size, std::string* why);

// A shared mapping of an open file, so that transfers inside the part of
// the file this process knows are copies rather than system calls.  The
// kernel's page cache backs both, so copies and positioned calls on the
// same file see each other at once.
//
// Invariants: base is null (not mapped) or names the system's mapping (on
// POSIX the file's first kReserve bytes; on Windows a view, mapped again
// as the file grows); [0, known) lies inside the file as far as this process knows
// (its length when mapped, and every byte written since); stores go only
// below store_end.  Where a page of [0, known) is gone after all (someone
// else cut the file), the copy stops at the fault, the mapping is dropped,
// and the caller's positioned call reports what the system says.
struct FileMap {
  unsigned char* base = nullptr;
  std::int64_t known = 0;
  std::int64_t store_end = 0;  // 0 on a read-only descriptor; at most the file size limit
};
// Maps fd when that pays and is safe: a regular file on a local file
// system, on a system with mappings and a 64-bit address space, in a
// process whose fault handlers are in (install_fault_handlers).  False (and m
// left unmapped) otherwise: the caller keeps to the positioned calls.
// read_only maps a read-write descriptor for copies out only.
bool map_file(int fd, FileMap* m, bool read_only = false);
// Puts in the process-wide handlers that make a copy through a mapping
// safe: on POSIX the SIGBUS handler that turns a fault of the mapping's
// own bytes (its file cut by someone else) into the positioned call and
// passes every other SIGBUS to the handler in place before it; on
// Windows the handler that parks a copy whose view an interrupt closed.
// Called once by a program early (program::start_program), after
// any SIGBUS handler of its own; again, it puts the handler back in front
// if something replaced it.  Until then, and while the handler is not in
// place, map_file maps nothing.
void install_fault_handlers();
void unmap_file(FileMap* m);
// Copies count bytes at `at` out of or into the mapping.  False when m is
// null or unmapped, when the bytes are not all below known (store_end for
// a store), or when a fault stopped the copy; the caller then makes the
// positioned call.
bool map_read(FileMap* m, void* buf, std::size_t count, std::int64_t at);
bool map_write(FileMap* m, const void* buf, std::size_t count, std::int64_t at);
// Asks the processor to start fetching count mapped bytes at `at` that a
// map_read will soon copy, so that work done before the copy overlaps the
// fetch.  Only a hint: it reads nothing, cannot fault (a prefetch of an
// address no page backs is dropped) and does nothing where map_read would
// not copy.
void map_prefetch(const FileMap* m, std::size_t count, std::int64_t at);
// Records that a positioned write put bytes up to end into the file.
inline void map_grown(FileMap* m, std::int64_t end) {
  if (m && m->base && end > m->known) m->known = end;
}
// Lengthens the mapped file behind fd ahead of the writes that will fill
// it, so that they are stores into m rather than a positioned call each:
// to at least `end` bytes and by a step (an eighth of what m covers, at
// least 64 KiB), never past m's store_end.  Where the system reserves the
// bytes on the disk as it lengthens (Linux), a full disk or the file size
// limit fails here rather than at a store; elsewhere it lengthens nothing.
// True when m covers end now.  On failure the file may still have grown
// by part of the step: the caller cuts what it did not write (map_cut).
bool map_grow_ahead(int fd, FileMap* m, std::int64_t end);
// Cuts the file behind fd, mapped as m, to `length` bytes (what was grown
// ahead and never written); false with errno when it cannot.
bool map_cut(int fd, FileMap* m, std::int64_t length);

// What is at a name, without following a link.
enum class Kind { kAbsent, kRegular, kLink, kDirectory, kFifo, kDevice, kOther, kUnknown };
Kind kind_at(const char* name);  // kUnknown with errno when it cannot be told
Kind kind_of(int fd);
// Something is at name (a link counts, whatever it leads to).
inline bool exists_at(const char* name) {
  const Kind k = kind_at(name);
  return k != Kind::kAbsent && k != Kind::kUnknown;
}

// The identity of a file: the same for every name and every descriptor of
// it (hard links; on a case-blind file system, names that differ in case).
struct FileId {
  std::uint64_t volume = 0, index = 0;
  bool operator==(const FileId&) const = default;
};
bool identify(int fd, FileId* id);
bool identify(const char* name, FileId* id);  // follows links, as opening would
// True when name exists and is the file open on fd.
bool same_file(const char* name, int fd);

// Durability: the file's data on disk; a folder's entries on disk (true
// where the system has nothing to do for it).
bool sync_file(int fd);
bool sync_folder(const char* dir);

// Renames from over to, replacing whatever file is there, atomically.
bool replace_file(const char* from, const char* to);
// Gives the file from the name to only when nothing is at to (EEXIST
// otherwise, also when something appears there meanwhile); from is gone.
bool publish_file(const char* from, const char* to);
// The same for the file open on fd, named from: where the system can
// link a descriptor, the file itself gets the name, whatever is at from
// by then (which is removed only while it is still that file).
bool publish_file(int fd, const char* from, const char* to);
bool remove_file(const char* name);

// Creates a new file for reading and writing from a pattern that ends in
// "XXXXXX", which is replaced to make the name unique; never opens
// anything already there.  Its permissions are those of the file like
// names, or a new file's when like is null or absent.  The descriptor, or
// -1.
int create_temp(std::string* pattern, const char* like);

// The lock of one folder, held until unlock_folder or the end of the
// process however it ends.  A handle >= 0, or -1 with errno EWOULDBLOCK
// when another process holds it.
long lock_folder(const char* dir);
void unlock_folder(long handle);
// Who holds dir's lock, as the system tells it ("conv7, process 1234"),
// or "" where it does not.
std::string folder_lock_holder(const char* dir);

// Every name set here is removed by an interrupt (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C and Ctrl-Break on a Windows console), which then ends the process
// as it would have; a signal the process ignored stays ignored.  Up to
// kInterruptNames names at once (a further one is not set: false): the
// shell's eight working copies and the snapshot being published fit.
inline constexpr int kInterruptNames = 16;
bool remove_on_interrupt(const char* name);
void keep_on_interrupt(const char* name);
// The line an interrupt writes on standard error (cut to 1023 bytes; ""
// or null: none), e.g. what it leaves of the user's files.
void set_interrupt_note(const char* text);
// Holds interrupts back while alive, where the system can, so a file and
// the knowledge that it must go appear together.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  alignas(16) unsigned char saved_[128];  // the signal mask before
};

// A write past the file size limit fails (EFBIG) rather than ending the
// process with a signal, so the program's own stop runs and says why.
void ignore_file_size_signal();

// This process as the owner of its temporaries, for the eye: a word of
// letters, digits and '-' naming it and its start (process id and start
// time).  Who owns a temporary is never judged by it (another process
// namespace may use the same id): the owner holds the file itself.
std::string process_tag();
// The owner's hold on a file it made: taken on the open file (waiting
// while another checks it), kept until every descriptor of that open file
// is closed or the process ends, however it ends.  False with errno.
bool hold_file(int fd);
// Whether some open file holds the file at name (a link is not followed);
// false when nothing does, and when it cannot be opened to be asked.
bool file_held(const char* name);

// Another descriptor of the same open file, or -1.
int duplicate(int fd);
// One transfer at the descriptor's own position (a pipe, a terminal): the
// count moved or -1.
long write_some(int fd, const void* buf, std::size_t count);
// Makes descriptor onto one of fd's open file; false with errno.
bool duplicate_onto(int fd, int onto);
inline constexpr int kStandardInput = 0, kStandardOutput = 1, kStandardError = 2;
// Whether the descriptor is a terminal (a console on Windows).
bool is_terminal(int fd);

// The names in folder dir but "." and "..", in the system's order; none
// when it cannot be read.
std::vector<std::string> folder_names(const char* dir);
// The folder the process works in, or "" with errno.
std::string working_folder();
// Makes dir the folder the process works in; false with errno.
bool change_folder(const char* dir);
// Whether this process may make and remove names in dir; false with errno.
bool folder_writable(const char* dir);

// Standard input and output carry bytes unchanged (no line-end
// translation on Windows).
void binary_stdio();

// The same name from the top: relative names (and on Windows a drive's
// current folder, "C:name") resolved against the current folder; "" with
// errno when that cannot be known.
std::string absolute_path(const char* name);

// The running program's own file from the top ("" when the system does
// not say): the advice names the tools beside it.
std::string program_file();
// Whether the process has its console window to itself: Windows made it
// for the program (started from Explorer, a file dropped onto it), which
// closes the window as soon as the program ends.  Taken once, at the
// first call; always false on POSIX.
bool own_console();
// From now on, the end of a program whose console window is its own
// waits for a key, so its last words can be read; nothing elsewhere.
void hold_own_console_at_exit();
// The user's documents folder, "" where there is none (POSIX).
std::string documents_folder();
// The folder of program_file(), "" when it cannot be told.
std::string program_folder();

// The system's folder for temporary files: the environment's choice when
// it names one from the top, else the system's default.
inline std::string temp_folder() {
#ifdef _WIN32
  for (const char* var : {"TMP", "TEMP"})
    if (const char* dir = std::getenv(var); dir && is_absolute(dir)) return dir;
  return "C:\\Windows\\Temp";
#else
  if (const char* dir = std::getenv("TMPDIR"); dir && is_absolute(dir)) return dir;
  return "/tmp";
#endif
}

}  // namespace platform

#endif
