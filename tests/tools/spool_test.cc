// The sorted spool recover's entries go through: records of every length,
// repeated ones included, come back in byte order whether they stay in
// memory or go through many runs of a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tools/bptool/spool.h"

namespace {

std::vector<std::string> through(const std::vector<std::string>& in, std::size_t budget) {
  bptool::Spool s(budget);
  for (const std::string& r : in) EXPECT_TRUE(s.add(r));
  std::vector<std::string> out;
  for (std::string_view v; s.next(&v);) out.emplace_back(v);
  EXPECT_FALSE(s.failed());
  return out;
}

TEST(Spool, GivesBackEveryRecordInByteOrder) {
  std::mt19937 rng(5);
  std::vector<std::string> in;
  for (int i = 0; i < 20000; ++i) {
    std::string r(rng() % 40, '\0');
    for (char& c : r) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());  // NULs and high bytes too
    in.push_back(r);
    if (i % 7 == 0) in.push_back(r);  // repeated
  }
  in.push_back(std::string(bptool::Spool::kMaxRecord, 'z'));
  std::vector<std::string> want = in;
  std::sort(want.begin(), want.end());
  // All in memory; a few runs; hundreds of runs, a run per record or two.
  for (std::size_t budget : {std::size_t{64} << 20, std::size_t{100000}, std::size_t{1500}, std::size_t{1}}) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(through(in, budget), want);
  }
  EXPECT_TRUE(through({}, 1).empty());
}

TEST(Spool, RefusesARecordTooLong) {
  bptool::Spool s;
  EXPECT_FALSE(s.add(std::string(bptool::Spool::kMaxRecord + 1, 'x')));
  EXPECT_TRUE(s.failed());
  std::string_view v;
  EXPECT_FALSE(s.next(&v));
}

}  // namespace
