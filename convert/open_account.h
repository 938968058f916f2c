// Opening an account's old files for a conversion: found regardless of
// case and only ever read; refused before a bond is read when a name
// has a case twin, the data file is the other version's, or the index is
// no regular file or not sound.
#ifndef CONVERT_OPEN_ACCOUNT_H
#define CONVERT_OPEN_ACCOUNT_H

#include <cstddef>

#include "convert/layout.h"

namespace convert {

// Opens datafile for reading and writing (reading only when writing is
// refused) and its index indexfile, each found regardless of case when the
// exact name is missing; nothing is ever created.  Both go in bondfile and
// bondindex, and what the data file holds in bondsurvey.  False, with
// errno set and nothing opened, when datafile cannot be opened.  Two
// files whose names differ only in case from datafile's (or indexfile's)
// end the program naming both; so does a data file of the other version
// (survey_data), naming the program to use.  An index that cannot be opened ends the program in
// the index library; one the checker finds damaged ends it with the
// library's read-error line and a line naming the first problem and the
// recover command for records of layout l.
bool open_account(const Layout& l, const char* datafile, const char* indexfile);

// The longest file name of an account name: 8 characters of up to 4 bytes
// (UTF-8), an extension and a NUL.
inline constexpr std::size_t kAccountFileCap = 8 * 4 + 5;

// The file names of an account name (conv7's), as the old program made
// them: blanks at its end dropped (a DOS name cannot end in one), ASCII
// letters of namefile upper-cased in place (the bytes of other
// characters stay as typed, so the name opens the file named), then the
// lower-case extensions.  datafile and indexfile hold kAccountFileCap bytes.
void account_files(char* namefile, char* datafile, char* indexfile);

// Opens the version-7 account of that name (at most 8 characters) without
// a window; returns only when it is open, and ends the run with the plain
// line when it is not there.  indexfile holds kAccountFileCap bytes.
void open_named(const char* account, char* indexfile);

// The one version-5 account, as conv5 opens it.
inline constexpr char kV5Account[] = "pellin";
inline constexpr char kV5Data[] = "pellin.dat";
inline constexpr char kV5Index[] = "pellin.idx";

}  // namespace convert

#endif
