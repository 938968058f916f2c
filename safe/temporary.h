// The temporaries a program makes beside a user's files: made exclusively,
// held by their owner while it lives, removed at exit, on an interrupt, or
// by the next program in the folder after a kill.
#ifndef SAFE_TEMPORARY_H
#define SAFE_TEMPORARY_H

#include <string>

#include "platform/file.h"

namespace safe {

// The folder dir as a message names it, so the user knows which: from the
// top ("." is the folder the program runs in), or dir itself when that
// cannot be known.
std::string folder_shown(const std::string& dir);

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
  // After the rename or link that gave the file the name given: whether
  // that name still leads to the file made (another may have put a file
  // there in between: then false, with *why), the temporary's own name
  // released either way.
  bool handed_to(const std::string& given, std::string* why);
};

// name and the system's word on err: "name: reason".
std::string reason(const std::string& name, int err);

}  // namespace safe

#endif
