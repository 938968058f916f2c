// A scratch directory for one benchmark process, removed at exit.
#ifndef BENCH_SCRATCH_H
#define BENCH_SCRATCH_H

#include <string>

namespace bench {

// The directory (made on first use under $TMPDIR or /tmp).
const std::string& scratch_dir();
// scratch_dir() + "/" + name.
std::string scratch_path(const std::string& name);
// Copies a file, replacing to.
void copy_file(const std::string& from, const std::string& to);

}  // namespace bench

#endif
