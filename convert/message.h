// The converters' own lines on standard error: "PROGRAM: FILE: what",
// and the line that follows the index library's stop line.
#ifndef CONVERT_MESSAGE_H
#define CONVERT_MESSAGE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "util/shown.h"

namespace convert {

// Text that came from a file, a folder or the user, as every message
// shows it (util/shown.h: the one rule, which the rooms below the
// converters use too).
using util::shown;

// A file name as one word a POSIX shell reads back as that name: each
// byte the shell would take for something else behind a backslash.
std::string shell_word(std::string_view name);

// A count of things in a bond owner's words, "1 bond", "2 bonds": every
// message that counts says it through this.
std::string count_of(long long n, const char* one, const char* many);

// A place in an index file as every message names it: "byte position
// 150534, block 147" (the root block is block 0), or "byte position N"
// alone where no block starts.
std::string byte_position(long long at);

// "PROGRAM: FILE: <text>\n" on standard error, PROGRAM being
// program::name() (without "FILE: " when file is null); FILE is shown().
void note(const char* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// note, then exit status 1.
[[noreturn]] void stop(const char* file, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The index file the library works on from now on, for the line that
// follows its stop line; null when none.  While a file is named, the
// library's stop handler prints its line as before, then this note, and
// exits with status 1; null puts the previous handler back.
void library_file(const char* name);

// The account being converted, for the advice on a damaged index: its data
// and index files as found and the recover option of its records ("--v7").
void set_account(const char* datafile, const char* indexfile, const char* recover_option);

// What to do about a damaged index, in one place so the advice can follow
// the tools: recovery_advice (convert/advice.h) for index, with the
// account's data file and layout when index is the account's.
const char* repair_advice(const char* index);
// repair_advice for the account of set_account ("" when none is set).
std::string account_repair_advice();
// The command that lists the account's records no entry names, after
// kCommandIndent: recover --scan-data, which makes nothing.
std::string unnamed_records_command();

}  // namespace convert

#endif
