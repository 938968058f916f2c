#include "safe/publish.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/path.h"
#include "safe/fresh.h"

namespace safe {
using platform::folder_of;

int Replacement::begin(const char* target, std::string* why, bool over_links) {
  const bool link_there = over_links && platform::kind_at(target) == platform::Kind::kLink;
  if (!link_there && !absent_or_regular(target, why)) return -1;
  target_ = target;
  // The permissions of the file being replaced, or those a file made by
  // name would get.
  std::string in_folder;  // the reason with the folder's name; the callers name the target
  if (!temp_.create(target_, link_there ? nullptr : target, &in_folder)) {
    *why = std::strerror(errno);
    return -1;
  }
  int fd = platform::duplicate(temp_.fd);
  if (fd < 0) {
    *why = std::strerror(errno);
    discard();
  }
  return fd;
}

bool Replacement::commit(std::string* why) {
  if (!temp_.ready(why)) {
    discard();
    return false;
  }
  if (!platform::replace_file(temp_.name.c_str(), target_.c_str())) {
    *why = std::strerror(errno);
    discard();
    return false;
  }
  // Someone who swapped the name between the check and the rename put
  // their file in target's place: said, never taken for ours.
  if (!temp_.handed_to(target_, why)) return false;
  // The rename is on disk only when the folder is.
  if (!platform::sync_folder(folder_of(target_).c_str())) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool NewFile::create(const std::string& dest, std::string* why) {
  if (platform::exists_at(dest.c_str())) {
    *why = dest + ": already exists; give a new name (nothing is ever replaced)";
    return false;
  }
  dest_ = dest;
  return temp_.create(dest, nullptr, why);
}

bool NewFile::publish(std::string* why) {
  const bool ready = temp_.ready(why);
  if (!ready || !platform::publish_file(temp_.fd, temp_.name.c_str(), dest_.c_str())) {
    const int err = errno;
    if (ready)
      *why = err == EEXIST        ? dest_ + ": came to exist meanwhile; left as it was"
             : !temp_.named_here() ? temp_.name + ": replaced by another file while it was written"
                                   : reason(dest_, err);
    discard();
    return false;
  }
  if (std::string taken; !temp_.handed_to(dest_, &taken)) {
    *why = dest_ + ": " + taken;
    return false;
  }
  platform::sync_folder(folder_of(dest_).c_str());
  return true;
}

}  // namespace safe
