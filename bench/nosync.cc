// No engine of btree_bench syncs, as the library never does: SQLite and
// LMDB are told so, Berkeley DB without transactions cannot be (it syncs a
// file at its creation and every file it wrote when its environment
// closes).  These definitions take the place of the C library's for the
// whole benchmark process (the executable's symbols come first), so that
// every engine's timings are CPU, system calls and page-cache copies.
#include <unistd.h>

extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
