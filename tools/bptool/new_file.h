// A result file that appears whole or not at all, and never in place of
// another: it is written under a temporary name in the destination's own
// folder and published by a link (or a no-replace rename), so a name that
// exists, or comes to exist meanwhile, is never replaced.  Until published,
// the temporary file is removed when the object goes, and by SIGINT, SIGTERM
// and SIGHUP.
#ifndef TOOLS_BPTOOL_NEW_FILE_H
#define TOOLS_BPTOOL_NEW_FILE_H

#include <string>

namespace bptool {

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
  int fd_ = -1;  // the temporary file as created: publish checks that the name still leads here
};

}  // namespace bptool

#endif
