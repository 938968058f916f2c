// bptool's check, stats and dump on an arbitrary file.
#include <cstdio>

#include "btree/check.h"
#include "fuzz/harness.h"
#include "tools/bptool/file_commands.h"

namespace fuzz {

int tool_file(const std::uint8_t* data, std::size_t size) {
  begin();
  put_file("t.idx", data, size);
  static std::FILE* sink = std::fopen("/dev/null", "w");
  bptool::check("t.idx", sink);
  bptool::stats("t.idx", sink);
  try {
    bptool::dump("t.idx", sink);
  } catch (const Stopped&) {
  }
  end();
  return 0;
}

}  // namespace fuzz
