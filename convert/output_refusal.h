// What a run's output may not be named: a user's file, an account's or
// one under another case of its name.
#ifndef CONVERT_OUTPUT_REFUSAL_H
#define CONVERT_OUTPUT_REFUSAL_H

#include <string>

namespace convert {

// -o NAME (or --duplicates NAME: option names which) must not be written
// over a user's file, nor beside one under another case of its name: when
// NAME, or a name that differs from it only in case, is a file of one of
// the folder's accounts, or NAME ends in .dat or .idx (there or not: a
// result under such a name would be taken for an account's file, and
// --list would call it a damaged index), output_refusal gives the reason
// ("" when NAME may be written) and refuse_output ends the run with it,
// exit status 1.
std::string output_refusal(const char* name, const char* option = "-o");
void refuse_output(const char* name, const char* option = "-o");

}  // namespace convert

#endif
