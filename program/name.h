// The running program's name, which every message of every room starts
// with ("conv7: ..."): set once, by start_program (the page sets its own).
#ifndef PROGRAM_NAME_H
#define PROGRAM_NAME_H

namespace program {

void set_name(const char* name);
// "convert" until set.
const char* name();

}  // namespace program

#endif
