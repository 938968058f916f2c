/*
 * Holds one process-wide name pointer; the caller's string is not copied.
 */
#include "program/name.h"

namespace program {
namespace {

const char* program_name = "convert";

}  // namespace

void set_name(const char* name) { program_name = name; }
const char* name() { return program_name; }

}  // namespace program
