/*
 * Takes a folder's lock, then repairs what a killed run left before the caller writes there;
 * destruction gives the lock back.
 */
#include "safe/lock.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "util/shown.h"
#include "platform/file.h"
#include "safe/pair.h"
#include "safe/temporary.h"

namespace safe {

FolderLock::~FolderLock() { platform::unlock_folder(fd_); }

bool FolderLock::acquire(const char* dir, std::string* why) {
  // One acquire per object: a second would overwrite the held handle.
  assert(fd_ < 0);
  long handle = platform::lock_folder(dir);
  if (handle < 0) {
    if (errno != EWOULDBLOCK) {
      // A folder that is not there is said plainly; anything else is the lock's.
      *why = errno == ENOENT || errno == ENOTDIR ? std::string(std::strerror(errno))
                                                 : std::string("cannot take the folder's lock: ") + std::strerror(errno);
      return false;
    }
    const std::string holder = platform::folder_lock_holder(dir);
    *why = "another program is writing in this folder" + (holder.empty() ? "" : " (" + util::shown(holder) + ")") +
           "; try again when it is done";
    return false;
  }
  fd_ = handle;
  // Needs the lock first: a running replace_pair's files set aside would look just like a killed
  // run's.
  mend_pairs(dir);
  remove_ended_temporaries(dir);
  return true;
}

}  // namespace safe
