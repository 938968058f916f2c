// The converters' own lines on standard error: "PROGRAM: FILE: what",
// and the line that follows the index library's stop line.
#ifndef CONVERT_MESSAGE_H
#define CONVERT_MESSAGE_H

namespace convert {

// The name every line starts with; set once by main.
void set_program(const char* name);
const char* program();

// "PROGRAM: FILE: <text>\n" on standard error (without "FILE: " when
// file is null).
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
// the tools: the recover command with the user's own file names when index
// is the account's, else the checker's command.
const char* repair_advice(const char* index);

}  // namespace convert

#endif
