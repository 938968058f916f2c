// bptool recover: a new, sound index from the entries a damaged one still
// holds, optionally checked against the data file the entries point into.
#ifndef TOOLS_BPTOOL_RECOVER_H
#define TOOLS_BPTOOL_RECOVER_H

#include <cstdio>

#include "tools/bptool/recover_options.h"

namespace bptool {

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
