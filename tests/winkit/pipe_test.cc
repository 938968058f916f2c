// The demo with no terminal anywhere: keys and lines come from standard
// input, and only the program's own texts reach standard output.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pty_harness.h"

namespace {

struct PipeCase {
  const char* what;
  std::string input;
  std::string want;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.what; }

class Piped : public ::testing::TestWithParam<PipeCase> {};

TEST_P(Piped, PrintsOnlyThePlainTexts) {
  auto run = pty_harness::run_piped({WINKIT_DEMO}, GetParam().input);
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, GetParam().want);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Piped,
    ::testing::Values(
        PipeCase{"script", "\nROBIN\n", "got: ROBIN\n"},
        PipeCase{"end of input is a key and an empty line", "", "got: \n"},
        PipeCase{"no line after the key", "x", "got: \n"},
        PipeCase{"extended key as 0 and its code", std::string("\0;robin\n", 8), "got: robin\n"},
        PipeCase{"line end with CR", "kbonds\r\n", "got: bonds\n"},
        PipeCase{"escape sequence dropped from the line", "kab\x1b[Acd\x1bOP\n", "got: abcd\n"},
        PipeCase{"long line cut to the buffer", "k" + std::string(100, 'z') + "\nnext\n",
                 "got: " + std::string(63, 'z') + "\n"}),
    [](const auto& info) {
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

}  // namespace
