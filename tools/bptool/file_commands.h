// The whole-file commands of bptool.  Each returns the program's exit
// status; messages about the input go to standard error, results to
// standard output.
#ifndef TOOLS_BPTOOL_FILE_COMMANDS_H
#define TOOLS_BPTOOL_FILE_COMMANDS_H

#include <cstdio>

#include "convert/layout.h"

namespace bptool {

// The first line of a dump: kDumpHeader, the format number and "dup"
// when some key is held more than once (the file itself does not record
// whether it allows that), else "nodup":  "#bptool-dump 1 nodup".
inline constexpr const char kDumpHeader[] = "#bptool-dump";
inline constexpr int kDumpFormat = 1;

// The header line, then every entry in key order, one "RECPTR<TAB>KEY"
// line each.  Nothing is written when the library stops on the file.
int dump(const char* path, std::FILE* out);

// Whether load makes an index that allows repeated keys: as the dump's
// header says (no header: not allowed), or as --dup / --no-dup say.
enum class Dup { kFromDump, kYes, kNo };

// Reads a dump from in and makes path anew holding its lines.  The header
// line may be left out (the lines of older dumps and of recover
// --scan-data).  The whole input is read and parsed first: a malformed
// line, or a header of an unknown format, is reported with its line number
// and the file is left untouched (status 2).  A line whose entry add_key
// refuses is reported and skipped (status 1 at the end).  With duplicates,
// lines are added last to first, so that entries with equal keys come back
// in the order of the input.  Input with no header and no line (what a
// failed dump leaves) is refused (status 1) unless allow_empty.  The new
// index is checked whole before it replaces path.
int load(const char* path, Dup dup, std::FILE* in, bool allow_empty = false);

// A bond account's data file to check a sound index's entries against,
// and its records' layout.
struct DataCheck {
  const char* data = nullptr;
  const convert::Layout* layout = nullptr;
};

// One "byte position POS, block N: PROBLEM" line per problem; with d, when
// the index is sound, one "DATA: the entry RECPTR<TAB>KEY ..." line per
// entry the data file contradicts, then how many records it holds and how
// many no entry names.  A damaged index (or a contradicted one) also gets
// the recovery commands on standard error.  0 when clean, 1 when damaged.
int check(const char* path, std::FILE* out, const DataCheck* d = nullptr);

// The shape and use of the file; a damaged file also gets the recovery
// commands on standard error, and status 1.
int stats(const char* path, std::FILE* out);

}  // namespace bptool

#endif
