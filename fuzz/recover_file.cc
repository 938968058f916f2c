// bptool recover on an arbitrary file, with or without a data file: it
// must finish, and what it builds must pass the check and leave no
// temporary file behind.
//   byte 0: bit 0 --include-free, bit 1 --no-dup, bits 2-3 data file
//   (none, --v7, --v5, 8-byte records), bit 4 --scan-data, bit 5
//   --add-unnamed, bit 6 spools of a few records in memory (their runs);
//   with a data file, bytes 1-2 its length (little-endian) and then it;
//   the rest is the damaged index.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btree/check.h"
#include "fuzz/harness.h"
#include "tools/bptool/recover.h"

namespace fuzz {

int recover_file(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  begin();
  static std::FILE* sink = std::fopen("/dev/null", "w");
  const std::uint8_t flags = data[0];
  bptool::RecoverOptions o;
  o.damaged = "d.idx";
  o.out = "n.idx";
  o.include_free = flags & 1;
  o.no_dup = flags & 2;
  if (flags & 64) o.spool_budget = 64;
  std::size_t at = 1;
  if (int mode = (flags >> 2) & 3; mode != 0 && size >= 3) {
    std::size_t n = data[1] | std::size_t{data[2]} << 8;
    at = 3 + (n < size - 3 ? n : size - 3);
    put_file("b.dat", data + 3, at - 3);
    o.data = "b.dat";
    o.record_size = mode == 1 ? 24 : mode == 2 ? 25 : 8;
    o.scan_data = flags & 16;
    o.add_unnamed = flags & 32;
  }
  put_file("d.idx", data + at, size - at);
  ::unlink("n.idx");
  int status = bptool::recover(o, sink, sink);
  if (status == 0 && !btree::check_file("n.idx").ok()) std::abort();
  if (status != 0 && ::access("n.idx", F_OK) == 0) std::abort();
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, ".n.idx.", 7) == 0) std::abort();
    ::closedir(d);
  }
  end();
  return 0;
}

}  // namespace fuzz
