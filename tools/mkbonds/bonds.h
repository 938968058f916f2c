// Making old-version bond files from CSV lines "serial,value,year,month"
// (or the converters' CSV export):
// a data file of fixed-length records and an index keyed by the upper-case
// serial number (duplicates allowed) whose recptr is the record's offset.
#ifndef TOOLS_MKBONDS_BONDS_H
#define TOOLS_MKBONDS_BONDS_H

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "convert/layout.h"
#include "safe/pair.h"

namespace mkbonds {

struct Bond {
  std::string serial, value, year, month;
};

// The CSV header line a first line may be, and is then skipped.
inline constexpr const char kHeader[] = "serial,value,year,month";

// Reads the lines of in one at a time, as RFC 4180 CSV within each line
// (quoted fields, doubled quotes), as a spreadsheet or the converters'
// --format csv write it, so memory stays the same however many there
// are.  Empty lines, lines starting with '#' and a first line
// that names kHeader's or the converters' export header's columns (any
// case, blanks around them, after a UTF-8 byte-order mark) are skipped; a
// CR before the line end is dropped.  A line has four fields, or six as
// the converters export them: series must then be the code of l, and
// issue_date is not read.  Blanks around every field but the serial are
// dropped, and leading zeros of year and month (a year is two digits, a
// month has none).  The serial, UTF-8 as exported, becomes the old bytes
// of code page 437 again.  Every field must be one the old programs could
// have written: a serial of 1 to width-1 characters, a value of 1 to
// width-1 digits, a year of two digits and a month "1" to "12".  A line
// longer than kMaxLine bytes is refused (no bond's line is near it).
class BondReader {
 public:
  static constexpr std::size_t kMaxLine = 64 << 10;
  BondReader(std::istream& in, const convert::Layout& l) : in_(in), l_(l) {}
  // The next bond: true; false at the end (err empty) or at the first bad
  // line (err names its number and the field).
  bool next(Bond& b, std::string& err);

 private:
  bool read_line(std::string& err);  // line_ is the next line; false at the end or when too long

  std::istream& in_;
  const convert::Layout& l_;
  std::string line_;
  int lineno_ = 0;
};

// Every bond of in, as BondReader reads them; false with err on the first
// bad line.
bool parse_bonds(std::istream& in, const convert::Layout& l, std::vector<Bond>& out,
                 std::string& err);

// Where the bonds come from, one at a time: true with the next, false at
// the end (err empty) or on a failure (err says it).
using BondSource = std::function<bool(Bond& b, std::string& err)>;

// The record of b: each text, a NUL, zero bytes to the field's end.
void pack(const Bond& b, const convert::Layout& l, unsigned char* rec);

// Writes datfile and idxfile, replacing them.  False with a message in
// err when the data file cannot be written; index failures end the
// program in the index library.
// Takes the bonds as they are: tests make odd records with it.
bool write_bonds(const std::vector<Bond>& bonds, const convert::Layout& l,
                 const char* datfile, const char* idxfile, std::string& err);

// What the program does: under the folder's lock, writes both files under
// temporary names in their folder as the bonds come, checks the index
// whole, flushes them to disk and only then gives them their names.  An
// existing datfile or idxfile (even a dangling link) is an error unless
// force, which replaces them as a pair (safe::replace_pair); a
// file whose name differs only in case from either is an error always.
// Once both files have their names, confirm (when given) is asked; false
// takes them back (the old pair, or nothing), err left as confirm set it.  On a
// failure err says which file and why, and the folder is as it was: no
// temporary is left and neither name changed.  *count is the bonds
// written.
bool publish_bonds(const BondSource& bonds, const convert::Layout& l, const std::string& datfile,
                   const std::string& idxfile, bool force, std::string& err, long* count,
                   const std::function<bool()>& confirm = {});

}  // namespace mkbonds

#endif
