// Results published whole: a replacement renamed over its target, a new
// file linked under a name that must not exist.
#ifndef SAFE_PUBLISH_H
#define SAFE_PUBLISH_H

#include <string>

#include "safe/temporary.h"

namespace safe {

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

}  // namespace safe

#endif
