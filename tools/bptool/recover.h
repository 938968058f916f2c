// bptool recover: a new, sound index from the entries a damaged one still
// holds, optionally checked against the data file the entries point into.
#ifndef TOOLS_BPTOOL_RECOVER_H
#define TOOLS_BPTOOL_RECOVER_H

#include <cstddef>
#include <cstdio>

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

// Report on `report`, the records of scan_data on `list` as dump lines.
// With the data file of a bond layout the data file is the witness: an
// entry of a sound block whose key is not its record's serial is kept
// with the key made again from the record when the record is a bond;
// blocks that fail the checks are read entry by entry and give each entry
// whose record is on a boundary inside the file and holds its key's
// serial; the records no entry names are counted, those that entries of
// free blocks name (deleted bonds, most likely) apart, and added with
// add_unnamed (always when damaged is null).
// Memory stays bounded whatever the files' sizes: entries and record
// positions go through Spools.
// 0: the new index was built and passed the check; 1: nothing could be
// salvaged, or a file stopped us (the new name is then left as it was).
int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report);

}  // namespace bptool

#endif
