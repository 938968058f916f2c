// The sort-and-export pass shared by both converters: copy the records in
// the account index's order into the scratch data file, index the copy by
// issue date, and write convert.asc in that order.  Parametrised by the
// record layout only.  Its state, where the scratch files and the result
// go, the repeated serials and the summary's words are rooms of their own
// beside it, included here for the callers of the passes.
#ifndef CONVERT_PIPELINE_H
#define CONVERT_PIPELINE_H

#include "btree/btree.h"
#include "convert/layout.h"
#include "convert/repeated.h"
#include "convert/result.h"
#include "convert/scratch.h"
#include "convert/state.h"
#include "convert/stream.h"
#include "convert/summary.h"

namespace convert {

// redata, reindex, listbonds, then close_index(sortindex), for records of
// layout l.  convert.asc is replaced only when all of it succeeded.
void reports(const Layout& l);
void redata();
// Copies the record of ee to sortfile; an entry whose record lies at or
// past the end of the data file, is cut short there, has a negative
// position, one that is not a record's start or one an earlier entry
// named is skipped and counted.
void write_it(const btree::ENTRY& ee);
void reindex();
void listbonds();
// Writes the bond of e's record in the result's format (from sortfile when list_switch is 1,
// else from bondfile) to fptr; a record that cannot be read gives
// "Seek error - data file" and no line.
void printbond(const btree::ENTRY& e, int list_switch, Stream& fptr);

// Closes bondfile, then sortfile (removing the scratch files when they
// were temporaries), then bondindex.
void closefiles();

// Called with each bond listbonds writes, in the result's order, after
// its line (the page's table of the bonds); null: none.  Called before the run.
void set_bond_listener(void (*listener)(const unsigned char* rec, const Layout& l));

// hook(n) every few thousand entries the three walks of reports have
// passed, n counting from the call of set_progress; null for none.
void set_progress(void (*hook)(long entries));

}  // namespace convert

#endif
