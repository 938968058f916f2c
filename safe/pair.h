// An account's data file and index replaced as a pair.
#ifndef SAFE_PAIR_H
#define SAFE_PAIR_H

#include <functional>
#include <string>

#include "safe/publish.h"

namespace safe {

// Gives two written replacements, an account's data file and its index
// (finals: "STEM.dat", "STEM.idx"), their names so that no moment, a kill
// included, shows the new data file beside the old index or the other way
// round: each old file is first moved aside to kPairAside + its name +
// kPairAsideEnd, then the new ones are put in (the index first when there
// was no old data file), then the asides go.  Interrupts wait until it is
// done.  A failure puts the old pair back.  After a kill, mend_pairs (the
// next FolderLock::acquire in that folder) finishes the work.
inline constexpr const char* kPairAside = ".bondconv-old.";
inline constexpr const char* kPairAsideEnd = ".kept";
// Once both new files have their names, confirm (when given) is asked:
// false puts the old pair back (*why left empty) and returns false.
bool replace_pair(Replacement (&replaced)[2], const std::string (&finals)[2], std::string* why,
                  const std::function<bool()>& confirm = {});
// For every pair of dir with a file moved aside: when both STEM.dat and
// STEM.idx are there, the new pair is in and the asides go; else every
// aside goes back to its name (the old pair as it was).
void mend_pairs(const char* dir);

}  // namespace safe

#endif
