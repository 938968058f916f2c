// conv5 end to end on plain pipes: pellin.dat and pellin.idx in, psort.*
// and convert.asc out.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Bonds = std::vector<mkbonds::Bond>;
using Strings = std::vector<std::string>;
// The default for convert() below; tests whose files have other names or are missing pass their
// own list.
const Strings kPellin = {"pellin.dat", "pellin.idx"};

class Conv5 : public ConvTest {
 protected:
  // One key for the title window.
  pty_harness::PipedRun convert(const Strings& keep = kPellin) {
    return run(CONV5_PATH, "\n", keep);
  }
  void make_pellin(const Bonds& bonds) {
    make_bonds("pellin.dat", "pellin.idx", bonds, convert::kBondRec5);
  }
  // Returns the keys in index order, with repeated keys once for each entry.
  Strings index_keys(const std::string& idx) {
    btree::IX_DESC ix{};
    btree::open_index(path(idx).c_str(), &ix, 1);
    btree::ENTRY e{};
    Strings keys;
    // Sets the position ahead of the first entry, so the first next_key call returns that entry
    // and none is skipped. A result other than 1 ends the walk.
    btree::first_key(&ix);
    while (btree::next_key(&e, &ix) == 1) keys.push_back(e.key);
    btree::close_index(&ix);
    return keys;
  }
};

// Bonds sort by year, then by month as a number: 9, 10, 11, where text order would put "10" before
// "9". The three J bonds share 7/65 and come out in the reverse of their index order, J3Z first.
// Both DUP bonds must survive.
TEST_F(Conv5, ConvertsInIssueDateOrder) {
  // pellin.idx lists them by serial number.
  make_pellin({{"J1X", "25", "65", "7"},
               {"J2Y", "50", "65", "7"},
               {"J3Z", "75", "65", "7"},
               {"K09", "100", "65", "9"},
               {"K11", "200", "65", "11"},
               {"K10", "500", "65", "10"},
               {"A66", "1000", "66", "1"},
               {"L987654321XY", "10000", "41", "12"},
               {"DUP", "25", "80", "3"},
               {"DUP", "25", "80", "2"}});
  auto r = convert();
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing5);
  std::string asc = read("convert.asc");
  EXPECT_EQ(serials_of(asc), (Strings{"L987654321XY", "J3Z", "J2Y", "J1X", "K09", "K10", "K11",
                                      "A66", "DUP", "DUP"}));
  Strings lines = lines_of(asc);
  EXPECT_EQ(lines[0], "L987654321XY  E 10000   12 41   ");
  EXPECT_EQ(lines[1], "J3Z           E 75      07 65   ");
  EXPECT_EQ(lines[5], "K10           E 500     10 65   ");
  EXPECT_EQ(asc.size(), 10u * 34);
  // A record takes 25 bytes: 13 for the serial, 6 for the value and 3 each for year and month.
  // RawBytesAndEntriesBeyondTheDataFile builds its records by hand to the same widths.
  EXPECT_EQ(size("psort.dat"), 10 * 25);
  EXPECT_EQ(index_keys("psort.idx").size(), 10u);
}

TEST_F(Conv5, DataFileWithoutIndexStopsInTheLibrary) {
  write("pellin.dat", std::string(25, 'x'));
  write("psort.dat", "older scratch");
  write("psort.idx", "older index");
  write("convert.asc", "older result\r\n");
  // The older scratch and result files are passed along with pellin.dat, since the run stops
  // before it should reach them.
  auto r = convert({"pellin.dat", "psort.dat", "psort.idx", "convert.asc"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.out, "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n");
  EXPECT_FALSE(exists("pellin.idx"));
}

TEST_F(Conv5, DataFileThatCannotBeOpened) {
  // A folder under that name exists but cannot serve as the data file.
  ASSERT_EQ(::mkdir(path("pellin.dat").c_str(), 0755), 0);
  auto r = convert({});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.out, "Unable to open bondfile\n");
  EXPECT_FALSE(exists("pellin.idx"));
  EXPECT_FALSE(exists("psort.dat"));
  EXPECT_FALSE(exists("convert.asc"));
}

TEST_F(Conv5, RawBytesAndEntriesBeyondTheDataFile) {
  std::string rec1("A\nB\rC\x1a", 6);
  rec1.append(7, '\0');
  // The lengths are given because a plain literal would end at its first null byte. The literal is
  // split so that the null is not joined to the digits after it: "\0" followed by "65" would be
  // read as the single octal escape \065.
  rec1 += std::string("25\0\0\0\0" "65\0" "7\0\0", 12);
  std::string rec2 = std::string("Z\0\0\0\0\0\0\0\0\0\0\0\0", 13) +
                     std::string("50\0\0\0\0" "65\0" "8\0\0", 12);
  write("pellin.dat", rec1 + rec2 + "CUT\0");
  // Offsets 0 and 25 are the two whole records. Offset 50 is the short tail, 500 lies past the end
  // and -25 before the start, so only A and D give a bond.
  make_index("pellin.idx", {{"A", 0}, {"B", 50}, {"C", 500}, {"D", 25}, {"E", -25}});
  auto r = convert();
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing5);
  EXPECT_EQ(read("psort.dat"), rec1 + rec2);
  EXPECT_EQ(read("convert.asc"), std::string("A\nB\rC\x1a        E 25      07 65   \r\n"
                                             "Z             E 50      08 65   \r\n"));
}

TEST_F(Conv5, ScratchOrResultFileThatCannotBeMade) {
  const struct {
    const char* name;
    const char* out;
  } cases[] = {
      {"psort.dat", "\n  Cannot create psort.dat: Is a directory\n"},
      {"convert.asc", "\n  Cannot create convert.asc: Is a directory\n"},
      {"psort.idx", "\n  Cannot create psort.idx: Is a directory\n"},
  };
  make_pellin({{"A1", "25", "70", "1"}});
  // Each name is blocked by a folder in turn. Files left by the case before must go first, or
  // mkdir would fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path(c.name).c_str());
    ASSERT_EQ(::mkdir(path(c.name).c_str(), 0755), 0);
    auto r = convert();
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, c.out);
    // Clears the way for the next case; rmdir succeeds only if the folder is still empty.
    ASSERT_EQ(::rmdir(path(c.name).c_str()), 0);
  }
}

TEST_F(Conv5, ReadOnlyFilesFoundRegardlessOfCase) {
  // The later bond comes first in the index, so the expected order, A2 then A1, shows that the
  // files were read and sorted.
  make_bonds("PELLIN.DAT", "Pellin.Idx", {{"A1", "25", "70", "1"}, {"A2", "50", "69", "2"}},
             convert::kBondRec5);
  ASSERT_EQ(::chmod(path("PELLIN.DAT").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(path("Pellin.Idx").c_str(), 0444), 0);
  auto r = convert({"PELLIN.DAT", "Pellin.Idx"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing5);
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"A2", "A1"}));
  // The lower-case names must not appear as new files beside the ones that were found.
  EXPECT_FALSE(exists("pellin.dat"));
  EXPECT_FALSE(exists("pellin.idx"));
}

}  // namespace
}  // namespace convtest
