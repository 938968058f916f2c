// What every program does first, and checks last: a room of its own, so
// that its signals and standard output are set in one place.
#ifndef PROGRAM_START_H
#define PROGRAM_START_H

#include <cstdio>

namespace program {

// What every program does first: its name for messages (program/name.h); a
// write past the file size limit fails with EFBIG instead of killing the
// process; the mappings' fault handlers go in, so that files are mapped
// (platform::install_fault_handlers); and at exit standard output is flushed and checked, a write
// error there making the exit status 1 with a line naming "standard
// output".  The stream checked is stdout until standard_output_is names
// another (null: none, when stdout was turned to standard error).
void start_program(const char* name);
void standard_output_is(std::FILE* out);

}  // namespace program

#endif
