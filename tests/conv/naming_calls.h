// The system's calls that give a file a name (link, linkat, rename,
// renameat, renameat2) as this test binary defines them: each passes the
// call on, and a test may put in what another program does just before or
// just after the next one, a moment no outside process hits for sure.
// Linux only (elsewhere at_next_naming reports false and nothing runs).
#ifndef TESTS_CONV_NAMING_CALLS_H
#define TESTS_CONV_NAMING_CALLS_H

#include <functional>
#include <string>

namespace convtest {

struct NamingMoment {
  // from: the name given (the file's own, or /proc/self/fd/N for a link by
  // descriptor); to: the name it gets.
  std::function<void(const char* from, const char* to)> before, after;
  std::string to;  // only a call giving this name (as the call has it); empty: any
};

// For the next naming call of this process (that gives m.to) only; false
// where calls are not seen.
bool at_next_naming(NamingMoment m);

}  // namespace convtest

#endif
