// Making old-version bond files from CSV lines "serial,value,year,month":
// a data file of fixed-length records and an index keyed by the upper-case
// serial number (duplicates allowed) whose recptr is the record's offset.
#ifndef TOOLS_MKBONDS_BONDS_H
#define TOOLS_MKBONDS_BONDS_H

#include <istream>
#include <string>
#include <vector>

#include "convert/layout.h"

namespace mkbonds {

struct Bond {
  std::string serial, value, year, month;
};

// Reads every line of in.  Empty lines and lines starting with '#' are
// skipped; a CR before the line end is dropped.  Each text must leave room
// for its NUL in its field.  False with a message naming the line number
// in err on the first bad line.
bool parse_bonds(std::istream& in, const convert::Layout& l, std::vector<Bond>& out,
                 std::string& err);

// The record of b: each text, a NUL, zero bytes to the field's end.
void pack(const Bond& b, const convert::Layout& l, unsigned char* rec);

// Writes datfile and idxfile, replacing them.  False with a message in
// err when the data file cannot be written; index failures end the
// program in the index library.
bool write_bonds(const std::vector<Bond>& bonds, const convert::Layout& l,
                 const char* datfile, const char* idxfile, std::string& err);

}  // namespace mkbonds

#endif
