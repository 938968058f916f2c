// The serial numbers on more than one listed bond: one hash per bond as
// the result is listed, the serials found again by a second walk only
// when a hash repeats, and --duplicates' file of their lines.
#ifndef CONVERT_REPEATED_H
#define CONVERT_REPEATED_H

#include <string_view>

#include "safe/publish.h"

namespace convert {

// Every repeated serial number goes to name too, with its bonds' lines
// (replaced whole, after the result); null for none.  Called once, before
// the run.
void set_duplicates(const char* name);
// That name, or null.
const char* duplicates_name();

// Forgets the serials of an earlier run.
void forget_serials();
// The serial of one bond listed.
void note_serial(std::string_view serial);

// The serials on more than one listed bond, sorted, into tally.repeated:
// exact, whatever the hashes share.  Walks sortindex (index_name in the
// library's lines) again only when some hash repeats; with --duplicates
// it keeps the lines of those bonds.
void find_repeated_serials(const char* index_name);

// The file of --duplicates (none without it), written whole into
// replacement's temporary before the result is published, so a file that
// cannot be written stops the run with the older result kept; committed
// after it.  The caller has refused a name that is the account's.
void write_duplicates(safe::Replacement& replacement);
void commit_duplicates(safe::Replacement& replacement);

}  // namespace convert

#endif
