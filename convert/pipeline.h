// The sort-and-export pass shared by both converters: copy the records in
// the account index's order into the scratch data file, index the copy by
// issue date, and write convert.asc in that order.  Parametrised by the
// record layout only.
#ifndef CONVERT_PIPELINE_H
#define CONVERT_PIPELINE_H

#include <string>
#include <vector>

#include "btree/btree.h"
#include "convert/export.h"
#include "convert/layout.h"
#include "convert/stream.h"
#include "convert/repeated.h"
#include "convert/summary.h"
#include "convert/survey.h"

namespace convert {

// Program state, one of each for the whole run.
// bondfile and bondindex: the old data file and its index, open from the
// frame's openfiles to closefiles and only ever read.  sortfile: the
// scratch data file, opened by redata, closed by closefiles.  sortindex:
// the scratch index, made by reindex and closed by reports.  bnd: record
// buffer for copying and printing; srt: for building the sort keys.
extern Stream bondfile;
extern btree::IX_DESC bondindex;
extern Stream sortfile;
extern btree::IX_DESC sortindex;
extern unsigned char bnd[kMaxRecord];
extern unsigned char srt[kMaxRecord];
// What the data file holds, surveyed when it is opened.
extern DataSurvey bondsurvey;

// What a pass did, for the summary line.  bonds: lines in convert.asc;
// past_end: entries whose record is not wholly inside the data file;
// bad_pos: entries with a negative position; off_boundary: entries whose
// position is not the start of a record; named_twice: entries whose record
// an earlier entry named (one of the two names another bond's record, so
// a bond is lost; the record is listed once); unnamed: whole records of
// the data file no entry names (bonds deleted in the old program leave
// them too, so they are no loss); unindexed: records the scratch
// index refused; repeated: serial numbers on more than one line, in byte
// order; face_value: the sum of the listed bonds' values, and not_numbers
// the values that are no number (left out of it).
struct Tally {
  long bonds = 0, past_end = 0, bad_pos = 0, off_boundary = 0, named_twice = 0, unindexed = 0, unreadable = 0;
  long long unnamed = 0;
  long long face_value = 0;
  long not_numbers = 0;
  std::vector<std::string> repeated;
};
extern Tally tally;

// redata, reindex, listbonds, then close_index(sortindex), for records of
// layout l.  convert.asc is replaced only when all of it succeeded.
void reports(const Layout& l);
// The layout reports was given (version 7's before).
const Layout& layout_converted();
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

// The scratch files go to dir as temporaries of this run (removed at its
// end, on failure and by an interrupt) instead of the account's folder
// under their old names; null for the account's folder.  Called once,
// before the run.
void set_scratch(const char* dir);


// Closes bondfile, then sortfile (removing the scratch files when they
// were temporaries), then bondindex.
void closefiles();

// What listbonds writes: the convert.asc lines (the default), or CSV or
// JSON, each to its own default file.  Called before set_result, and
// before each reports when one run writes several formats.
void set_format(Format f);
Format result_format();

// listbonds writes the bonds in f too, in the same walk, to f's default
// file (replaced the same way as the result): one pass for every format
// the page offers.  Called before the run, after set_format.
void also_write(Format f);

// Called with each bond listbonds writes, in the result's order, after
// its line (the page's table of the bonds); null: none.  Called before the run.
void set_bond_listener(void (*listener)(const unsigned char* rec, const Layout& l));

// The file listbonds writes instead of convert.asc, replaced the same way;
// "-" writes the lines to standard output, only after the whole walk has
// succeeded, and sends everything else the program prints on standard
// output to standard error from now on.  Called once, before the run.
void set_result(const char* name);

// hook(n) every few thousand entries the three walks of reports have
// passed, n counting from the call of set_progress; null for none.
void set_progress(void (*hook)(long entries));

// A preview: set_result("-"), and the summary says that nothing was
// written.  Called once, before the run.
void set_preview();
bool is_preview();

// The name of what listbonds writes: "convert.asc", the file of -o or
// --format, or "standard output".
const char* result_name();
// Whether that is the convert.asc that KAVLOAD reads in this folder.
bool result_is_convert_asc();

}  // namespace convert

#endif
