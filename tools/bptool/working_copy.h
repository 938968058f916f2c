// What the shell changes is never the index it was given: it works on a
// private copy beside the file, and the file changes only by one rename of
// a whole snapshot at a publish point (flush, close, quit, the end of
// input).  A kill, a closed terminal, a mistyped command or the library's
// stop between two such points leaves the file as it was at the last one;
// the working copy is a temporary (removed at exit, by an interrupt, and
// after a kill by the next run that takes the folder's lock).
#ifndef TOOLS_BPTOOL_WORKING_COPY_H
#define TOOLS_BPTOOL_WORKING_COPY_H

#include <string>

#include "safe/temporary.h"
#include "platform/file.h"

namespace bptool {

// Invariants: work_ is pending exactly while the copy is in use; has_base_
// exactly when a file at path_ is what a publish may replace (the file
// opened, the one make --force empties, or the last snapshot published).
class WorkingCopy {
 public:
  WorkingCopy() = default;
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  ~WorkingCopy() { discard(); }

  // A copy of the existing index at path, made beside it.  False with the
  // reason (path is a link or no regular file, or the folder has no room
  // for the copy: the index is then not opened).
  bool open_existing(const std::string& path, std::string* why);
  // An empty working file for a new index at path; nothing is made at path
  // until the first publish.  With replace an existing regular file there
  // is replaced then; without, one there refuses the publish.
  bool make_new(const std::string& path, bool replace, std::string* why);

  // The working file's descriptor (the caller gives the library a
  // duplicate of it).
  int descriptor() const { return work_.fd; }
  bool active() const { return work_.fd >= 0; }
  const std::string& path() const { return path_; }
  // Whether path names the file this copy stands for (by identity once
  // one exists, else by folder and name).
  bool stands_for(const std::string& path) const;

  // A snapshot of the working file (the library has written back all it
  // holds) given path's name by one rename, never over a file that came
  // there meanwhile.  False with the reason; path is then as it was.
  bool publish(std::string* why);
  // The working file removed; path is left as the last publish made it.
  void discard() { work_.remove(); }

 private:
  std::string path_;
  safe::Temporary work_;
  bool has_base_ = false;
  platform::FileId base_;
  platform::FileId folder_;  // path_'s folder, to know a name before the file exists
};

}  // namespace bptool

#endif
