// One writer per folder.
#ifndef SAFE_LOCK_H
#define SAFE_LOCK_H

#include <string>

namespace safe {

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

}  // namespace safe

#endif
