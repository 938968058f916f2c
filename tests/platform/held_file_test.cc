// A file held in memory moves bytes as a file does: each step of a run
// (a write or a read at a place) gives the count, errno and bytes a file
// would.  (Under the sanitizers new memory is not zero: a gap left
// unfilled shows.)
#include "platform/held_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Step {
  bool write;
  std::int64_t at;
  std::string bytes;  // written, or read back
  std::size_t count;  // asked for by a read
  long moved;         // the call's answer
  int error;          // errno when moved is -1
};

struct Transfers {
  const char* what;
  std::vector<Step> steps;
  std::int64_t size;  // afterwards
};

const std::string kZeros3("\0\0\0", 3);

const Transfers kRuns[] = {
    {"an empty file reads nothing", {{false, 0, "", 8, 0, 0}}, 0},
    {"a write then a read of it", {{true, 0, "bond", 0, 4, 0}, {false, 0, "bond", 4, 4, 0}}, 4},
    {"a read past the end stops at it", {{true, 0, "serials", 0, 7, 0}, {false, 3, "ials", 10, 4, 0}}, 7},
    {"a read at the end or beyond moves nothing",
     {{true, 0, "EE", 0, 2, 0}, {false, 2, "", 4, 0, 0}, {false, 100, "", 4, 0, 0}}, 2},
    {"a write past the end leaves zeros before it",
     {{true, 0, "ab", 0, 2, 0}, {true, 5, "cd", 0, 2, 0}, {false, 0, "ab" + kZeros3 + "cd", 16, 7, 0}}, 7},
    {"a write inside changes those bytes only",
     {{true, 0, "1941-05", 0, 7, 0}, {true, 5, "12", 0, 2, 0}, {false, 0, "1941-12", 7, 7, 0}}, 7},
    {"many blocks grow it as they come",
     {{true, 0, std::string(1030, 'h'), 0, 1030, 0}, {true, 1030, std::string(1024, 'b'), 0, 1024, 0},
      {true, 2054, std::string(1024, 'c'), 0, 1024, 0}, {false, 2050, "bbbbcc", 6, 6, 0}}, 3078},
    {"a negative place is refused", {{true, -1, "x", 0, -1, EINVAL}, {false, -1, "", 1, -1, EINVAL}}, 0},
    {"no file grows past what a record position names",
     {{true, platform::HeldFile::kMost - 1, "xy", 0, -1, EFBIG}, {true, platform::HeldFile::kMost + 1, "", 0, -1, EFBIG}},
     0},
};

TEST(HeldFile, MovesBytesAsAFileDoes) {
  for (const Transfers& run : kRuns) {
    SCOPED_TRACE(run.what);
    platform::HeldFile f;
    for (const Step& s : run.steps) {
      errno = 0;
      if (s.write) {
        EXPECT_EQ(f.write_at(s.bytes.data(), s.bytes.size(), s.at), s.moved) << "write at " << s.at;
      } else {
        std::string got(s.count, '?');
        const long n = f.read_at(got.data(), s.count, s.at);
        EXPECT_EQ(n, s.moved) << "read at " << s.at;
        if (n >= 0) {
          EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)), s.bytes) << "read at " << s.at;
        }
      }
      if (s.moved < 0) {
        EXPECT_EQ(errno, s.error);
      }
    }
    EXPECT_EQ(f.size(), run.size);
  }
}

}  // namespace
