// conv7 with no terminal anywhere: keys and lines come from standard
// input, and only the program's own texts reach standard output.  Every
// input below types the account "robin" after the title's key, so the
// conversion of ROBIN shows that the line got exactly that.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pty_harness.h"
#include "tests/winkit/scratch_account.h"

namespace {

struct PipeCase {
  const char* what;
  std::string input;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.what; }

class Piped : public ::testing::TestWithParam<PipeCase> {};

TEST_P(Piped, PrintsOnlyThePlainTexts) {
  winkit_test::ScratchAccount account;
  ASSERT_NO_FATAL_FAILURE(account.make_account());
  auto run = pty_harness::run_piped({CONV7_PATH}, GetParam().input, account.dir());
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(account.converted(), winkit_test::kRobinLine);
  EXPECT_NE(run.out.find("The convert.asc file has now been created."), std::string::npos);
  EXPECT_EQ(run.out.find("Enter Account"), std::string::npos);  // the screens are not printed
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Piped,
    ::testing::Values(
        PipeCase{"script", "\nROBIN\n"},
        PipeCase{"no line end at the end of input", "\nrobin"},
        PipeCase{"extended key as 0 and its code", std::string("\0;robin\n", 8)},
        PipeCase{"line end with CR", "krobin\r\n"},
        PipeCase{"escape sequence dropped from the line", "kro\x1b[Abi\x1bOPn\n"}),
    [](const auto& info) {
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

}  // namespace
