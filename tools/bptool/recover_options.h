// What a run of bptool recover is asked to do: the files, and the
// options of its command line (the page sets them too).
#ifndef TOOLS_BPTOOL_RECOVER_OPTIONS_H
#define TOOLS_BPTOOL_RECOVER_OPTIONS_H

#include <cstddef>

namespace bptool {

struct RecoverOptions {
  const char* damaged = nullptr;  // only read; null: the index is made from the data file alone
  const char* out = nullptr;      // must not exist; null (with scan_data only): nothing is made
  bool include_free = false;      // salvage free blocks' stale entries too
  bool no_dup = false;            // the new index refuses equal keys: keep the first
  const char* data = nullptr;     // data file to check record positions against
  int record_size = 0;            // its record length; 24 and 25 also check serials
  bool scan_data = false;         // list records no kept entry names
  bool add_unnamed = false;       // add the bond records no entry names (not those of free blocks)
  const char* scratch = nullptr;  // the spools' folder; null: TMPDIR, or the system's
  // Memory for each of the sorted spools the entries go through before
  // they go to a temporary file (tests make it small).
  std::size_t spool_budget = 4 << 20;
};

}  // namespace bptool

#endif
