// Replays the committed fuzzing corpus and every input that once found a
// fault through the fuzz targets, so the normal suite keeps them fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/harness.h"

namespace {

namespace fs = std::filesystem;

// The name serves twice: as the folder looked up under corpus and regressions, and as the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"index_file", fuzz::index_file},
    {"conversion", fuzz::conversion},
    {"tool_file", fuzz::tool_file},
    {"api_sequence", fuzz::api_sequence},
    {"recover_file", fuzz::recover_file},
};

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EveryKeptInputRunsCleanly) {
  const Target& t = GetParam();
  const fs::path cwd = fs::current_path();
  int inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(FUZZ_DIR) / kind / t.name;
    // Either folder may be absent; the count at the end fails the test only when both together
    // gave no input.
    if (!fs::is_directory(dir)) continue;
    for (const auto& f : fs::directory_iterator(dir)) {
      std::ifstream in(f.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      SCOPED_TRACE(f.path().string());
      // The return value is dropped, so no result is compared here. An empty file arrives as size
      // 0, with a pointer that may be null.
      t.run(bytes.data(), bytes.size());
      ++inputs;
    }
  }
  // Puts the working directory back for the next target, should this one have changed it.
  fs::current_path(cwd);
  EXPECT_GT(inputs, 0) << "no kept inputs for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
