// How the converters and bptool make files in a folder that holds a user's
// data: scratch files created fresh, results replaced whole, and one run
// per folder.  The promises are kept here, on the system's calls of
// platform/file.h.
#ifndef CONVERT_SAFE_FILE_H
#define CONVERT_SAFE_FILE_H

#include <cstdio>
#include <functional>
#include <string>

#include "platform/file.h"

namespace convert::safe {

// Opens name for reading and writing as a new, empty regular file, never
// through a link and never on a FIFO or device: a symbolic link, FIFO,
// device, directory or socket at name is refused; a regular file there is
// removed first, so another name (hard link) of it keeps its data.
// Returns the descriptor (close-on-exec), or -1 with a one-line reason in
// *why.
int create_fresh(const char* name, std::string* why);

// Whether name is absent or a regular file; otherwise false with a reason.
bool absent_or_regular(const char* name, std::string* why);
// Why the open file fd must not be read as a user's file (a device, FIFO,
// directory...: "is a FIFO, not a regular file"), or null for a regular file.
const char* not_regular(int fd);

// What every program does first: its name for messages (set_program); a
// write past the file size limit fails with EFBIG instead of killing the
// process; the mappings' fault handlers go in, so that files are mapped
// (platform::install_fault_handlers); and at exit standard output is flushed and checked, a write
// error there making the exit status 1 with a line naming "standard
// output".  The stream checked is stdout until standard_output_is names
// another (null: none, when stdout was turned to standard error).
void start_program(const char* name);
void standard_output_is(std::FILE* out);

// The folder dir as a message names it, so the user knows which: from the
// top ("." is the folder the program runs in), or dir itself when that
// cannot be known.
std::string folder_shown(const std::string& dir);

// The lock of one folder: one conversion (or index rebuild) per folder at
// a time.  Taken without waiting and without making any file; held until
// the object is destroyed or the process ends, however it ends (the
// system drops it).  Invariant: fd_ >= 0 exactly while held.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  // False, with the reason, when another run holds the lock.  Once held,
  // makes whole the pairs in dir that a kill cut short (mend_pairs) and
  // removes the temporaries whose owner has ended
  // (remove_ended_temporaries).
  bool acquire(const char* dir, std::string* why);

 private:
  long fd_ = -1;  // platform::lock_folder's handle
};

// Removes the temporaries in dir (kTempPrefix names, regular files) that
// no open file holds: their owner has ended, however it ended.
void remove_ended_temporaries(const std::string& dir);

// A temporary file of this process beside dest: kTempPrefix, the owner's
// tag, dest's base name and six letters.  Made exclusively (never through
// a link) and held by its descriptor while it lives (platform::hold_file),
// removed at exit and by an interrupt until released; after a kill, by the
// next program that makes a temporary in that folder or takes its lock.
// Invariant: fd >= 0 exactly while name is pending, and then fd holds it.
struct Temporary {
  static constexpr const char* kTempPrefix = ".bondconv-tmp.";
  std::string name;
  int fd = -1;
  platform::FileId id;  // of the file made, taken at once (the name may lead elsewhere later)
  // like: whose permissions the file takes (null: a new file's).
  bool create(const std::string& dest, const char* like, std::string* why);
  // Whether the name still leads to the file made (no link, no other file).
  bool named_here() const { return named(name.c_str()); }
  // Synced to disk and still under its name: ready to be renamed.  False
  // with *why otherwise.
  bool ready(std::string* why) const;
  // Whether name is the file made, as a regular file.
  bool named(const char* other) const;
  // The name is no longer ours to remove (it was renamed); fd closed.
  void release();
  // Removes the file and closes fd (nothing when none pending).
  void remove();
};

// A file that replaces target whole or not at all.  The new content is
// written to a fresh temporary file beside target (Temporary); commit
// flushes it to disk, checks that its name still leads to the file
// written, and renames it over target.  A temporary that is neither
// committed nor discarded is removed when the object is destroyed, at
// exit and by an interrupt; after a kill, by the next FolderLock::acquire.
// Invariant: at most one pending temporary per object.
class Replacement {
 public:
  static constexpr const char* kTempPrefix = Temporary::kTempPrefix;

  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { discard(); }

  // Refuses a target that is there and not a regular file; with
  // over_links a symbolic link there is taken too, and the rename replaces
  // the link itself, never the file it names.  Returns a descriptor of the
  // temporary (the caller writes and closes it; the object keeps its own),
  // or -1 with *why.
  int begin(const char* target, std::string* why, bool over_links = false);
  const char* temp_name() const { return temp_.name.c_str(); }
  // The object's own descriptor of the temporary (valid until commit or
  // discard; not to be closed).
  int descriptor() const { return temp_.fd; }
  // fsync of the temporary, rename over target, fsync of the folder.  On
  // failure the temporary is removed and target is as it was, unless the
  // rename happened and target was then found to be another file.
  bool commit(std::string* why);
  void discard() { temp_.remove(); }

 private:
  std::string target_;
  Temporary temp_;
};

// Gives two written replacements, an account's data file and its index
// (finals: "STEM.dat", "STEM.idx"), their names so that no moment, a kill
// included, shows the new data file beside the old index or the other way
// round: each old file is first moved aside to kPairAside + its name +
// kPairAsideEnd, then the new ones are put in (the index first when there
// was no old data file), then the asides go.  Interrupts wait until it is
// done.  A failure puts the old pair back.  After a kill, mend_pairs (the
// next FolderLock::acquire in that folder) finishes the work.
inline constexpr const char* kPairAside = ".bondconv-old.";
inline constexpr const char* kPairAsideEnd = ".kept";
// Once both new files have their names, confirm (when given) is asked:
// false puts the old pair back (*why left empty) and returns false.
bool replace_pair(Replacement (&replaced)[2], const std::string (&finals)[2], std::string* why,
                  const std::function<bool()>& confirm = {});
// For every pair of dir with a file moved aside: when both STEM.dat and
// STEM.idx are there, the new pair is in and the asides go; else every
// aside goes back to its name (the old pair as it was).
void mend_pairs(const char* dir);

// A result file that appears whole or not at all, and never in place of
// another: written under a temporary name (Temporary) in the
// destination's own folder and published by a link (or a no-replace
// rename), so a name that exists, or comes to exist meanwhile, is never
// replaced.  Until published, the temporary file is removed when the
// object goes, at exit, and by an interrupt.
class NewFile {
 public:
  // Creates the temporary file beside dest; false with *why set (dest
  // exists, or the folder cannot take a file).
  bool create(const std::string& dest, std::string* why);
  // The temporary file's name, and the descriptor to write it through
  // (the object's; not to be closed).
  const std::string& temp() const { return temp_.name; }
  int descriptor() const { return temp_.fd; }
  // Syncs the temporary file, gives it dest's name and syncs the folder;
  // false with *why set, the temporary file removed and dest untouched.
  bool publish(std::string* why);
  // Removes the temporary file now (nothing when published or never made).
  void discard() { temp_.remove(); }
  ~NewFile() { discard(); }

 private:
  std::string dest_;
  Temporary temp_;
};

}  // namespace convert::safe

#endif
