// bptool recover: a new, sound index from the entries a damaged one still
// holds, optionally checked against the data file the entries point into.
#ifndef TOOLS_BPTOOL_RECOVER_H
#define TOOLS_BPTOOL_RECOVER_H

#include <cstdio>

namespace bptool {

struct RecoverOptions {
  const char* damaged = nullptr;  // only read
  const char* out = nullptr;      // must not exist
  bool include_free = false;      // salvage free blocks' stale entries too
  bool no_dup = false;            // the new index refuses equal keys: keep the first
  const char* data = nullptr;     // data file to check record positions against
  int record_size = 0;            // its record length; 24 and 25 also check serials
  bool scan_data = false;         // list records no kept entry names
};

// Report on `report`, the records of scan_data on `list` as dump lines.
// 0: the new index was built and passed the check; 1: nothing could be
// salvaged, or a file stopped us (the new name is then left as it was).
int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report);

}  // namespace bptool

#endif
