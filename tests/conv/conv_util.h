// Fixtures for the converters' tests: a scratch directory per test, old
// data files made there, and the converters run in it as child processes.
#ifndef TESTS_CONV_CONV_UTIL_H
#define TESTS_CONV_CONV_UTIL_H

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "tests/support/pty_harness.h"
#include "tools/mkbonds/bonds.h"

namespace convtest {

inline const std::string kClosing7 =
    "The convert.asc file has now been created.\n\n"
    "Type in KAVLOAD to complete the conversion.\n\n"
    "The new file created will be TOVER8.DB, which\n"
    "can be renamed in NORVANE Version 8.\n\n"
    "If you get IMPORT: Key Violation, it means that you\n"
    "have more than one bond with the same Serial Number.\n"
    "You must either go back to an old version of Norvane\n"
    "to fix the duplicate or edit the CONVERT.ASC file with\n"
    "your favorite text editor.\n";

// conv5's closing text differs in the line naming the old product.
inline const std::string kClosing5 = [] {
  std::string s = kClosing7;
  const std::string from = "old version of Norvane";
  return s.replace(s.find(from), from.size(), "old version of Pellin");
}();

// The closing text of a run whose lines went elsewhere than the folder's
// convert.asc: to the file written, or ("") to standard output.
inline std::string closing_elsewhere(const std::string& closing, const std::string& written) {
  const std::string head =
      "The convert.asc file has now been created.\n\n"
      "Type in KAVLOAD to complete the conversion.\n\n";
  const std::string rest = closing.substr(head.size());
  if (written.empty())
    return "The lines of convert.asc have been written to standard output.\n\n"
           "KAVLOAD reads convert.asc: save them as convert.asc, then\n"
           "type in KAVLOAD to complete the conversion.\n\n" + rest;
  return "The " + written + " file has now been created.\n\n"
         "KAVLOAD reads convert.asc: copy " + written + " to convert.asc, then\n"
         "type in KAVLOAD to complete the conversion.\n\n" + rest;
}

// What a test needs to know of one converter; each suite of this folder
// runs over kPrograms.  The literal names here are what the user sees, kept
// apart from the programs' own constants so that a change there is noticed.
struct Program {
  const char* name;               // as it names itself in messages
  const char* path;
  const convert::Layout* layout;
  const char* account;            // the account's file names before .dat and .idx
  const char* dat;
  const char* idx;
  const char* answers;            // standard input that converts that account
  const char* operand;            // the command line's ACCOUNT operand
  const char* sort_dat;           // scratch files
  const char* sort_idx;
  const std::string* closing;     // the closing text
  const char* sample;             // examples/<sample>.csv
  const char* mkbonds;            // mkbonds' version operand
  std::size_t asc_line;           // bytes of a convert.asc line, CR LF included
};

inline const Program kConv7{"conv7", CONV7_PATH, &convert::kBondRec, "ROBIN", "ROBIN.dat",
                            "ROBIN.idx", "\nrobin\n", "ROBIN", "sort.dat", "sort.idx",
                            &kClosing7, "robin", "v7", 35};
inline const Program kConv5{"conv5", CONV5_PATH, &convert::kBondRec5, "pellin", "pellin.dat",
                            "pellin.idx", "\n", "--batch", "psort.dat", "psort.idx",
                            &kClosing5, "pellin", "v5", 34};
inline const Program kPrograms[] = {kConv7, kConv5};

// For parametrised suites: cases named by their program.
inline void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
inline std::string program_name(const ::testing::TestParamInfo<Program>& info) {
  return info.param.name;
}

// An index entry made by hand: any key and any record position.
struct RawEntry {
  std::string key;
  btree::RECPOS recptr;
};

class ConvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  bool exists(const std::string& name) const;
  long size(const std::string& name) const;  // -1 when missing
  // The index's keys in order.
  std::vector<std::string> index_keys(const std::string& idx) const;

  // name.dat and name.idx made as the old product makes them.
  void make_bonds(const std::string& dat, const std::string& idx,
                  const std::vector<mkbonds::Bond>& bonds, const convert::Layout& l);
  // An index over whatever records, entries added in the order given.
  void make_index(const std::string& idx, const std::vector<RawEntry>& entries);
  // p's account, under its own names.
  void make_account(const Program& p, const std::vector<mkbonds::Bond>& bonds) {
    make_bonds(p.dat, p.idx, bonds, *p.layout);
  }

  // Runs program (a path) in the scratch directory with input on stdin;
  // files named in keep must come out byte for byte as they went in.
  pty_harness::PipedRun run(const std::string& program, const std::string& input,
                            const std::vector<std::string>& keep = {});

  std::string dir_;
};

// Whether a cell shows the DOS attribute attr.
::testing::AssertionResult has_attr(const pty_harness::Session& s, int row, int col, int attr);
// Every cell of the rectangle shows attr.
::testing::AssertionResult box_has_attr(const pty_harness::Session& s, int row1, int col1,
                                        int row2, int col2, int attr);

// The convert.asc lines of a v7 or v5 run, CR LF dropped.
std::vector<std::string> lines_of(const std::string& asc);

// The start of the summary line of a run, from its figures: "PROGRAM: N
// bonds written to FILE, face value F in series S", F with a comma before
// each three digits; what follows is each case's own.
std::string summary_line(const std::string& program, long bonds, const std::string& file, long long face,
                         const std::string& series);
// The serial numbers at the start of each line.
std::vector<std::string> serials_of(const std::string& asc);

}  // namespace convtest

#endif
