// How the converters and bptool make files in a folder that holds a user's
// data: scratch files created fresh, results replaced whole, and one run
// per folder.  The promises are kept here, on the system's calls of
// platform/file.h.
#ifndef CONVERT_SAFE_FILE_H
#define CONVERT_SAFE_FILE_H

#include <string>

namespace convert::safe {

// Opens name for reading and writing as a new, empty regular file, never
// through a link and never on a FIFO or device: a symbolic link, FIFO,
// device, directory or socket at name is refused; a regular file there is
// removed first, so another name (hard link) of it keeps its data.
// Returns the descriptor (close-on-exec), or -1 with a one-line reason in
// *why.
int create_fresh(const char* name, std::string* why);

// create_fresh, then closed: for a file another library makes by name.
bool prepare_fresh(const char* name, std::string* why);

// Whether name is absent or a regular file; otherwise false with a reason.
bool absent_or_regular(const char* name, std::string* why);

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
  // removes the temporary files a killed run left in dir: under the lock
  // no other run can be writing them.
  bool acquire(const char* dir, std::string* why);

 private:
  long fd_ = -1;  // platform::lock_folder's handle
};

// A file that replaces target whole or not at all.  The new content is
// written to a fresh temporary file beside target (same folder, name
// starting with kTempPrefix); commit flushes it to disk and renames it over
// target.  A temporary that is neither committed nor discarded is removed
// when the object is destroyed or the process exits; after a kill, by the
// next FolderLock::acquire.
// Invariant: at most one pending temporary per object, listed for removal
// at exit until commit or discard.
class Replacement {
 public:
  static constexpr const char* kTempPrefix = ".bondconv-tmp.";

  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { discard(); }

  // Refuses a target that is there and not a regular file; with
  // over_links a symbolic link there is taken too, and the rename replaces
  // the link itself, never the file it names.  Returns the temporary's
  // descriptor (the caller writes and closes it), or -1 with *why.
  int begin(const char* target, std::string* why, bool over_links = false);
  const char* temp_name() const { return temp_.c_str(); }
  // fsync of the (closed) temporary, rename over target, fsync of the
  // folder.  On failure the temporary is removed and target is as it was.
  bool commit(std::string* why);
  void discard();

 private:
  std::string target_, temp_;
};

// A result file that appears whole or not at all, and never in place of
// another: written under a temporary name (kTempPrefix, as Replacement's)
// in the destination's own folder and published by a link (or a
// no-replace rename), so a name that exists, or comes to exist meanwhile,
// is never replaced.  Until published, the temporary file is removed when
// the object goes, at exit, and by an interrupt (platform::remove_on_interrupt).
// Invariant: fd_ >= 0 exactly while a temporary is pending.
class NewFile {
 public:
  // Creates the temporary file beside dest; false with *why set (dest
  // exists, or the folder cannot take a file).
  bool create(const std::string& dest, std::string* why);
  // The temporary file's name, to be written through.
  const std::string& temp() const { return temp_; }
  // Syncs the temporary file, gives it dest's name and syncs the folder;
  // false with *why set, the temporary file removed and dest untouched.
  bool publish(std::string* why);
  // Removes the temporary file now (nothing when published or never made).
  void discard();
  ~NewFile() { discard(); }

 private:
  std::string dest_, temp_;
  int fd_ = -1;  // the temporary as created: publish checks that the name still leads here
};

}  // namespace convert::safe

#endif
