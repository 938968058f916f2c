// The shell: the index library's public operations one input line at a
// time, on eight descriptors, for scripts, tests and trying the API by
// hand.  Words are separated by single blanks; blank lines and lines
// starting with '#' give nothing, every other line exactly one result line:
//   use N                        ok        (N 0..7, the descriptor acted on)
//   make [--force] FILE DUP      1         (DUP 0 or 1; --force empties an existing FILE)
//   open FILE DUP                1
//   close, first, last           1
//   flush                        ok
//   next, prev                   1 RECPTR IDXPTR KEY, or -2
//   find KEY, exact KEY RECPTR   1 RECPTR IDXPTR KEY, or 0
//   locate KEY                   1 or 0 (the next greater) RECPTR IDXPTR KEY, or -2
//   add KEY RECPTR               1 or 0
//   del KEY RECPTR               1 RECPTR IDXPTR KEY (as it stood), or 0
//   help                         commands: and every command's words
//   quit                         ok, then the shell ends as at the end of input
// A malformed line gives "error: <reason>" and changes nothing; so does an
// operation on a descriptor with no index open, and a make or open of a
// file already open on another descriptor, a make over an existing
// file without --force, and an open of a file that is not there.
//
// The file given is never changed in place: the shell works on a copy
// beside it (WorkingCopy), and flush, close, quit and the end of input
// each give the file the whole index by one rename (make: the new file
// appears then).  Anything else that ends the shell (a kill, a closed
// terminal, the library's stop, a result that cannot be written) leaves
// every file as at its last such point, and the ways that can say so do
// (a line on standard error per index).  A publish that finds another file
// at the name, or no room for the snapshot, is an error line (exit status
// 1 at the end) and leaves the name as it is.  A name that is a symbolic
// link is refused, so the folder locked is the file's own: while an index
// is open, the shell holds its folder's lock (convert/safe_file's
// FolderLock, as every writer does), and a folder locked by another
// program is refused.
#ifndef TOOLS_BPTOOL_SHELL_H
#define TOOLS_BPTOOL_SHELL_H

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "btree/btree.h"
#include "safe/lock.h"
#include "platform/file.h"
#include "tools/bptool/working_copy.h"

namespace bptool {

class Shell {
 public:
  static constexpr int kDescriptors = 8;

  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The result line of one input line, without its newline; nullopt for a
  // blank line or a comment.
  std::optional<std::string> execute(std::string_view line);

  // Opens the index at path on the selected descriptor; with create, makes
  // it when nothing is there.  "" or the reason it was refused.
  std::string open_file(const char* path, bool dup, bool create);

  // Closes every open index: with keep, each is published (false, said on
  // standard error, when one could not be); without, each is said to be
  // left as at its last publish point.
  bool close_all(bool keep = true);
  // The whole run over in (see run_shell).
  int run(std::FILE* in, std::FILE* out, const char* path, bool dup, bool create);
  // One line on standard error per open index: as at its last publish point.
  void say_left_as_they_were() const;

  // Whether a quit line was read: the caller reads no more lines.
  bool quit_requested() const { return quit_; }

 private:
  // One descriptor.  ix is valid and registered with the library only
  // while open is true (and for the last moment of a close, while its
  // snapshot is published, no library call being made); it never moves,
  // since the library keeps pointers.  copy is active exactly while open.
  struct Slot {
    bool open = false;
    btree::IX_DESC ix{};
    std::shared_ptr<safe::FolderLock> lock;  // shared by the slots of one folder
    platform::FileId lock_id;                         // that folder
    WorkingCopy copy;                                 // active exactly while open
  };
  using Args = std::span<const std::string_view>;
  bool quit_ = false;

  std::string dispatch(std::string_view cmd, Args args);
  std::string do_use(Args a);
  std::string do_make_open(Args a, bool make, bool force);
  // "" with slot's lock taken (or shared) for path's folder, or the reason.
  std::string lock_folder_of(const std::string& path, Slot& slot);
  // Makes (force: over an existing file) or opens path on slot.
  std::string make_or_open(Slot& slot, const std::string& path, bool make, bool force, int dup);
  std::string do_close();
  std::string do_walk(std::string_view cmd);
  std::string do_key(std::string_view cmd, Args a);
  int open_elsewhere(const char* path) const;
  // Closes s; with keep its index is published first.  The result line.
  std::string close_slot(Slot& s, bool keep);
  std::string do_flush();
  // "" when s's index reached its file, else the error line.
  std::string publish(Slot& s);
  void say_left_as_they_were_one(const Slot& s) const;
  static std::string left_as_it_was(const Slot& s);  // the line that says so
  void note_for_interrupts() const;  // the lines an interrupt writes, for the open indexes
  btree::IX_DESC* ix() { return &slots_[static_cast<std::size_t>(current_)].ix; }

  std::array<Slot, kDescriptors> slots_{};
  int current_ = 0;  // the selected descriptor, 0..7
  bool lost_ = false;  // an index whose changes could not be published
};

// Runs a shell over in until its end, one flushed result line per command
// on out, then closes every index.  path, when given, is opened on
// descriptor 0 first (with create, made when missing; refused: status 1).
// Returns the exit status.
int run_shell(std::FILE* in, std::FILE* out, const char* path, bool dup, bool create = false);

}  // namespace bptool

#endif
