// The whole-file commands of bptool.  Each returns the program's exit
// status; messages about the input go to standard error, results to
// standard output.
#ifndef TOOLS_BPTOOL_FILE_COMMANDS_H
#define TOOLS_BPTOOL_FILE_COMMANDS_H

#include <cstdio>

namespace bptool {

// Every entry in key order, one "RECPTR<TAB>KEY" line each.
int dump(const char* path, std::FILE* out);

// Reads dump lines from in and makes path anew holding them.  The whole
// input is read and parsed first: a malformed line is reported with its
// line number and the file is left untouched (status 2).  A line whose
// entry add_key refuses is reported and skipped (status 1 at the end).
// With dup, lines are added last to first, so that entries with equal
// keys come back in the order of the input.
int load(const char* path, bool dup, std::FILE* in);

// One "block POS: PROBLEM" line per problem; 0 when clean, 1 when damaged.
int check(const char* path, std::FILE* out);

// The shape and use of the file; a damaged file also gets a last line
// saying so, and status 1.
int stats(const char* path, std::FILE* out);

}  // namespace bptool

#endif
