// Index files written by the library itself, for tests that need real ones.
#ifndef TESTS_TOOLS_SAMPLE_INDEX_H
#define TESTS_TOOLS_SAMPLE_INDEX_H

#include <string>

namespace testutil {

// Makes path and runs steps random additions and deletions on it: keys of
// 0 to 99 bytes of any value but NUL, mostly long ones so that the tree
// grows deep; with dup, many equal keys.  Deletions take entries added
// before, so blocks merge, borrow and go onto the free list.
void write_sample_index(const std::string& path, int dup, int steps, unsigned seed);

}  // namespace testutil

#endif
