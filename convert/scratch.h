// Where a conversion's scratch files are made: in the account's folder
// under their old names, left there as the old program left them, or in
// another folder as temporaries of the run.  No file a run makes is ever
// one of the account's own.
#ifndef CONVERT_SCRATCH_H
#define CONVERT_SCRATCH_H

#include <string>

#include "convert/layout.h"

namespace convert {

// The scratch files go to dir as temporaries of this run (removed at its
// end, on failure and by an interrupt) instead of the account's folder
// under their old names; null for the account's folder.  Called once,
// before the run.
void set_scratch(const char* dir);

// The scratch data file and the scratch index of layout l.
enum class Scratch { kData, kIndex };

// The descriptor of that scratch file, made fresh; its name for messages
// in *made.  Ends the run when it cannot be made, or when its name in the
// account's folder is one of the account's files.
int make_scratch(const Layout& l, Scratch which, std::string* made);

// The scratch index's name for the library's lines.
const char* scratch_index_name(const Layout& l);

// Removes the scratch files that are temporaries of this run.
void remove_scratch();

// A scratch or result file must never be one of the account's own files
// (a link, or a case-blind match of a name): replacing it would destroy
// it.  Ends the run when name leads to one.
void refuse_account_file(const char* name);

}  // namespace convert

#endif
