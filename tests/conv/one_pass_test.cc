// The page's one pass: convert.asc with every other format written in the
// same walk (also_write), each byte for byte what a run of that format
// alone writes, for both versions; the programs never ask for it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "convert/export.h"
#include "convert/frame.h"
#include "convert/pipeline.h"
#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

class OnePass : public ConvTest, public ::testing::WithParamInterface<Program> {};

TEST_P(OnePass, EveryFormatInOneWalkIsWhatEachRunOfItWrites) {
  const Program& p = GetParam();
  // A repeated serial, an odd value and a month that sorts as a letter.
  make_account(p, {{"C100200300", "100", "89", "5"}, {"D400500600", "x1", "91", "11"},
                   {"C100200300", "50", "90", "1"}, {"E7", "25", "05", "12"}});
  std::vector<std::string> want;
  for (const convert::FormatRow& row : convert::kFormats) {
    std::vector<std::string> argv{p.path, "--format", row.word, "-o", "-"};
    if (std::string(p.name) == "conv5") argv.insert(argv.begin() + 1, "--batch");
    else argv.push_back(p.operand);
    const auto r = pty_harness::run_piped(argv, "", dir_);
    ASSERT_EQ(r.status.code, 0) << r.err;
    want.push_back(r.out);
  }
  // In a child: the pipeline's state is the whole process's.
  EXPECT_EXIT(
      {
        if (::chdir(dir_.c_str()) != 0) std::exit(2);
        convert::begin_run(p.name);
        if (!convert::open_account(*p.layout, p.dat, p.idx)) std::exit(3);
        convert::set_format(convert::kFormats[0].format);
        for (std::size_t i = 1; i < std::size(convert::kFormats); ++i) convert::also_write(convert::kFormats[i].format);
        convert::reports(*p.layout);
        convert::closefiles();
        std::exit(convert::tally.bonds == 4 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  for (std::size_t i = 0; i < std::size(convert::kFormats); ++i)
    EXPECT_EQ(read(convert::kFormats[i].default_file), want[i]) << convert::kFormats[i].word;
}

INSTANTIATE_TEST_SUITE_P(Programs, OnePass, ::testing::ValuesIn(kPrograms), program_name);

}  // namespace
}  // namespace convtest
