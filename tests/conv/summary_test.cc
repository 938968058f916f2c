// The summary line after the closing text, over both converters: the bonds
// written with their face value, the bonds that could not be read and why,
// the serial numbers on more than one bond.
#include <cstring>
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

class Summary : public ConvTest {};

// The line after the closing text: bonds written, bonds that could not be
// read and why, serial numbers on more than one bond.
TEST_F(Summary, BondsWrittenLossesAndRepeatedSerials) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const int len = p.layout->length;
    std::string dat;
    for (const char* serial : {"DUP", "ONE", "DUP", "TWO", "TWO"}) {
      unsigned char rec[convert::kMaxRecord];
      // A value that is no number is left out of the face value, and said.
      mkbonds::pack({serial, serial == std::string("ONE") ? "5O" : "50", "90", "2"}, *p.layout, rec);
      dat.append(reinterpret_cast<char*>(rec), static_cast<std::size_t>(len));
    }
    write(p.dat, dat + "CUT");
    make_index(p.idx, {{"A", 0},
                       {"B", len},
                       {"C", 2 * len},
                       {"D", 3 * len},
                       {"E", 4 * len},
                       {"F", 5 * len},
                       {"G", 40 * len},
                       {"H", -len}});
    auto r = run(p.path, p.answers);
    EXPECT_EQ(r.status.code, 1);
    // The places the index gets wrong are mended from the data file: the
    // commands come last.
    EXPECT_EQ(r.err.rfind(summary_line(p.name, 5, "convert.asc", 200, p.layout->series) +
                              " (1 value not a number left out); 2 bonds could not be "
                                                "read: " + p.dat + " is cut short; 1 bond could not be "
                                                "read: the index gives places in " + p.dat +
                              " that hold no bond; serial numbers on more than one bond: DUP TWO; get the bonds "
                              "back with these commands",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(":\n    bptool recover " + std::string(p.idx) + " -o "), std::string::npos) << r.err;
    make_account(p, {{"S100000", "25", "40", "1"}, {"S100001", "50", "41", "2"}});
    r = run(p.path, p.answers);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.err, summary_line(p.name, 2, "convert.asc", 75, p.layout->series) + "\n");
    // The first 20 repeated serials are named, then how many more.
    for (int repeated : {20, 21, 25}) {
      SCOPED_TRACE(repeated);
      std::vector<mkbonds::Bond> twice;
      std::string named;
      for (int i = 0; i < repeated; ++i) {
        const std::string serial = "R" + std::to_string(10 + i);
        twice.insert(twice.end(), 2, {serial, "50", "90", "2"});
        if (i < 20) named += " " + serial;
      }
      make_account(p, twice);
      r = run(p.path, p.answers);
      EXPECT_EQ(r.status.code, 0);
      EXPECT_EQ(r.err, summary_line(p.name, 2 * repeated, "convert.asc", 100LL * repeated, p.layout->series) +
                           "; serial numbers on more than one bond:" + named +
                           (repeated > 20 ? " and " + std::to_string(repeated - 20) +
                                                " more (--duplicates FILE lists them all)"
                                          : "") +
                           "\n");
    }
  }
}

}  // namespace
}  // namespace convtest
