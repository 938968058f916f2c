// A conversion's state, one of each for the whole run: the account's
// files, the scratch files, the record buffers, what the data file holds
// and what the passes counted.
#ifndef CONVERT_STATE_H
#define CONVERT_STATE_H

#include <string>
#include <vector>

#include "btree/btree.h"
#include "convert/layout.h"
#include "convert/stream.h"
#include "convert/survey.h"

namespace convert {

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
// The layout of the records converted: set by reports (version 7's
// before).
extern const Layout* converted_layout;
inline const Layout& layout_converted() { return *converted_layout; }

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

}  // namespace convert

#endif
