// conv7 end to end on plain pipes: the answers typed on standard input,
// the files it reads, makes and leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Bonds = std::vector<mkbonds::Bond>;
using Strings = std::vector<std::string>;
// The pair make_robin writes, and the default list of files a run must leave as they were. A test
// that puts down further files that must survive, such as an older convert.asc, passes its own
// list instead.
const std::vector<std::string> kRobin = {"ROBIN.dat", "ROBIN.idx"};

class Conv7 : public ConvTest {
 protected:
  // A key for the title window, then the account name.
  pty_harness::PipedRun convert(const std::string& name, const Strings& keep = kRobin) {
    // The leading newline is spent on the title window. Without it the first letter of the name
    // would be taken as that key and "robin" would arrive as "obin".
    return run(CONV7_PATH, "\n" + name + "\n", keep);
  }
  void make_robin(const Bonds& bonds) {
    make_bonds("ROBIN.dat", "ROBIN.idx", bonds, convert::kBondRec);
  }
};

TEST_F(Conv7, ConvertsInIssueDateOrder) {
  // The account index lists them by serial number.
  make_robin({{"M1X", "100", "91", "5"},
              {"M2Y", "200", "91", "5"},
              {"M3Z", "500", "91", "5"},
              {"S11", "50", "91", "11"},
              {"S10", "50", "91", "10"},
              {"S09", "50", "91", "9"},
              {"S12", "50", "91", "12"},
              {"J92", "75", "92", "1"},
              {"DUP", "25", "91", "1"},
              {"DUP", "25", "90", "7"}});
  // Months must compare as numbers: as text "10" would come before "9", but S09 is expected ahead
  // of S10, S11 and S12. The two DUP bonds, of 90/7 and 91/1, check that a shared serial number
  // drops neither.
  auto r = convert("robin");
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing7);
  EXPECT_EQ(serials_of(read("convert.asc")),
            (Strings{"DUP", "DUP", "M3Z", "M2Y", "M1X", "S09", "S10", "S11", "S12", "J92"}));
  // The month typed as "5" comes out as "05". The line has 33 columns, and CR LF brings it to the
  // 35 bytes per bond counted below.
  EXPECT_EQ(lines_of(read("convert.asc"))[2], "M3Z           EE 500     05 91   ");
  EXPECT_EQ(size("sort.dat"), 10 * 24);
  EXPECT_EQ(read("convert.asc").size(), 10u * 35);
}

TEST_F(Conv7, EmptyAccountGivesEmptyFilesAndTheClosingText) {
  make_robin({});
  auto r = convert("robin");
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing7);
  EXPECT_EQ(size("convert.asc"), 0);
  EXPECT_EQ(size("sort.dat"), 0);
  // An index without keys still takes 1030 bytes, so unlike the two files above it is not empty.
  EXPECT_EQ(size("sort.idx"), 1030);
}

TEST_F(Conv7, SecondRunReplacesScratchAndResultFiles) {
  make_robin({{"A1", "25", "80", "1"}, {"A2", "25", "80", "2"}, {"A3", "25", "80", "3"},
              {"A4", "25", "81", "1"}, {"A5", "25", "82", "1"}});
  // Two bonds after five, so leftovers show: a sort.dat written over but not cut would stay at 5 *
  // 24 = 120 bytes instead of 48.
  make_bonds("OTHER.dat", "OTHER.idx", {{"B1", "50", "99", "9"}, {"B2", "50", "70", "1"}},
             convert::kBondRec);
  ASSERT_EQ(convert("robin").status.code, 0);
  ASSERT_EQ(lines_of(read("convert.asc")).size(), 5u);
  auto r = convert("other", {"OTHER.dat", "OTHER.idx"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"B2", "B1"}));
  EXPECT_EQ(size("sort.dat"), 2 * 24);
  // sort.idx holds exactly the second run's two keys.
  btree::IX_DESC ix{};
  btree::open_index(path("sort.idx").c_str(), &ix, 1);
  btree::ENTRY e{};
  Strings keys;
  // first_key only sets the position; the loop's first next_key call then gives the first key, so
  // none is lost.
  btree::first_key(&ix);
  while (btree::next_key(&e, &ix) == 1) keys.push_back(e.key);
  btree::close_index(&ix);
  // A key is the year followed by the month: B2 of 70/1 gives "701" and B1 of 99/9 gives "999".
  EXPECT_EQ(keys, (Strings{"701", "999"}));
}

TEST_F(Conv7, DataFileWithoutUsableIndexStopsInTheLibrary) {
  const struct {
    const char* why;
    const char* idx;  // nullptr: missing
    const char* out;
  } cases[] = {
      {"index missing", nullptr, "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n"},
      {"index shorter than its header", "short", "\n  ERROR WHILE READING FILE - Record Number 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // One record's length of filler, so that the data file is there and the index alone stops the
    // run.
    write("ROBIN.dat", std::string(24, 'x'));
    ::unlink(path("ROBIN.idx").c_str());
    if (c.idx) write("ROBIN.idx", c.idx);
    write("convert.asc", "older result\r\n");
    Strings keep = {"ROBIN.dat", "convert.asc"};
    if (c.idx) keep.push_back("ROBIN.idx");
    auto r = convert("robin", keep);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, c.out);
    // The index has to fail before any scratch file is made; the older convert.asc in keep checks
    // the same for the result.
    EXPECT_FALSE(exists("sort.dat"));
  }
}

// Names that cannot be opened as a data file stop the run with status 1.
TEST_F(Conv7, DataFileThatCannotBeOpened) {
  // Two different failures: "diracct" becomes DIRACCT.dat, which exists but is a directory, while
  // "nodir/x" names a folder that does not exist.
  ASSERT_EQ(::mkdir(path("DIRACCT.dat").c_str(), 0755), 0);
  write("convert.asc", "older result\r\n");
  for (const char* typed : {"nodir/x", "diracct"}) {
    SCOPED_TRACE(typed);
    // One more key for the "press any key ..." under the message.
    auto r = run(CONV7_PATH, std::string("\n") + typed + "\nq", {"convert.asc"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("conv7: "), std::string::npos) << r.err;
    EXPECT_FALSE(exists("DIRACCT.idx"));
    EXPECT_FALSE(exists("sort.dat"));
  }
}

// Records are binary: bytes a text stream would translate pass unchanged.
TEST_F(Conv7, RecordsAreCopiedAsRawBytes) {
  // The lengths are given because a plain literal would end at its first NUL. Six bytes and six
  // NULs fill the 12-byte serial field, and 12 more bytes complete the 24-byte record.
  std::string rec1("A\nB\rC\x1a", 6);
  rec1.append(6, '\0');
  // The literal is split on purpose: in one piece, the "\0" before the "1" would be read as the
  // single octal escape "\01" and the record would lose a byte.
  rec1 += std::string("25\0\0\0\0" "90\0" "1\0\0", 12);
  std::string rec2 = std::string("Z\r\n\0\0\0\0\0\0\0\0\0", 12) +
                     std::string("50\0\0\0\0" "90\0" "2\0\0", 12);
  write("ROBIN.dat", rec1 + rec2);
  make_index("ROBIN.idx", {{"A", 0}, {"Z", 24}});
  auto r = convert("robin");
  EXPECT_EQ(r.status.code, 0);
  // The records are already in date order, 90/1 then 90/2, so the sorted copy must equal the input
  // byte for byte.
  EXPECT_EQ(read("sort.dat"), rec1 + rec2);
  EXPECT_EQ(read("convert.asc"), std::string("A\nB\rC\x1a        EE 25      01 90   \r\n"
                                             "Z\r\n           EE 50      02 90   \r\n"));
}

// Entries whose record is not wholly in the data file give no record:
// never a copy of the previous one.
TEST_F(Conv7, EntriesBeyondTheDataFileAreSkipped) {
  std::string dat;
  unsigned char rec[convert::kMaxRecord];
  mkbonds::pack({"FIRST", "100", "90", "3"}, convert::kBondRec, rec);
  dat.append(reinterpret_cast<char*>(rec), 24);
  mkbonds::pack({"SECOND", "200", "90", "4"}, convert::kBondRec, rec);
  dat.append(reinterpret_cast<char*>(rec), 24);
  dat += "CUTSHORT\0\0";
  write("ROBIN.dat", dat);
  // Only 0 and 24 start whole records. 48 falls on the cut tail, 240 is past the end, -24 is
  // before the start and 2147483647 is the largest 32-bit position. "D" follows two bad entries,
  // so a buffer left over from "A" would show up as a second FIRST.
  make_index("ROBIN.idx",
             {{"A", 0}, {"B", 48}, {"C", 240}, {"D", 24}, {"E", -24}, {"F", 2147483647}});
  auto r = convert("robin");
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing7);
  EXPECT_EQ(read("sort.dat"), dat.substr(0, 48));
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"FIRST", "SECOND"}));
}

// What stands in the way: a directory, a link to one of the account's
// files, or a link to a device.
enum class Obstacle { kDirectory, kLinkToAccount, kFullDevice };

TEST_F(Conv7, ScratchOrResultFileThatCannotBeMade) {
  const struct {
    const char* name;
    Obstacle obstacle;
    const char* out;
  } cases[] = {
      {"sort.dat", Obstacle::kDirectory, "\n  Cannot create sort.dat: Is a directory\n"},
      {"convert.asc", Obstacle::kDirectory, "\n  Cannot create convert.asc: Is a directory\n"},
      {"sort.idx", Obstacle::kDirectory, "\n  Cannot create sort.idx: Is a directory\n"},
      {"sort.dat", Obstacle::kLinkToAccount,
       "\n  Cannot create sort.dat: it is one of the account's own files\n"},
      {"sort.idx", Obstacle::kLinkToAccount,
       "\n  Cannot create sort.idx: it is one of the account's own files\n"},
      {"convert.asc", Obstacle::kLinkToAccount,
       "\n  Cannot create convert.asc: it is one of the account's own files\n"},
      {"sort.dat", Obstacle::kFullDevice,
       "\n  Cannot create sort.dat: is a symbolic link; not written through\n"},
      {"convert.asc", Obstacle::kFullDevice,
       "\n  Cannot create convert.asc: is a symbolic link; not written through\n"},
  };
  make_robin({{"A1", "25", "80", "1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(static_cast<int>(c.obstacle));
    // Clears what the run of an earlier case may have left under this name. remove_all takes away
    // a symbolic link itself, not its target, so the account files survive it.
    std::filesystem::remove_all(path(c.name));
    switch (c.obstacle) {
      case Obstacle::kDirectory:
        ASSERT_EQ(::mkdir(path(c.name).c_str(), 0755), 0);
        break;
      case Obstacle::kLinkToAccount:
        // The link is relative and resolves in the test's own folder. Writing through it would
        // destroy the account, which the keep list would reveal.
        ASSERT_EQ(::symlink(std::string(c.name) == "sort.idx" ? "ROBIN.idx" : "ROBIN.dat",
                            path(c.name).c_str()), 0);
        break;
      case Obstacle::kFullDevice:
        // Where there is no writable /dev/full the case is skipped; continue inside the switch
        // goes on with the next case of the loop.
        if (::access("/dev/full", W_OK) != 0) continue;
        ASSERT_EQ(::symlink("/dev/full", path(c.name).c_str()), 0);
        break;
    }
    // An older convert.asc is left as it was when the run stops before it.
    Strings keep = kRobin;
    // When convert.asc is itself the obstacle, an older result cannot stand under that name.
    if (std::string(c.name) != "convert.asc") {
      write("convert.asc", "older result\r\n");
      keep.push_back("convert.asc");
    }
    auto r = convert("robin", keep);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, c.out);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(r.err.rfind(std::string("conv7: ") + c.name + ": cannot create: ", 0), 0u) << r.err;
    std::filesystem::remove_all(path(c.name));
  }
}

TEST_F(Conv7, ReadOnlyAccountIsConverted) {
  make_robin({{"A1", "25", "80", "1"}, {"A2", "50", "79", "2"}});
  // With mode 0444 an ordinary user's open for writing fails, so the converter must ask for read
  // access only.
  ASSERT_EQ(::chmod(path("ROBIN.dat").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(path("ROBIN.idx").c_str(), 0444), 0);
  auto r = convert("robin");
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, kClosing7);
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"A2", "A1"}));
}

// Old disks give upper-case names; the typed name gives ROBIN.dat.
TEST_F(Conv7, AccountFilesFoundRegardlessOfCase) {
  // The two names differ from ROBIN.dat and ROBIN.idx in different ways, so each file has to be
  // found on its own.
  make_bonds("ROBIN.DAT", "robin.IDX", {{"A1", "25", "80", "1"}}, convert::kBondRec);
  auto r = convert("robin", {"ROBIN.DAT", "robin.IDX"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"A1"}));
  // No copy may appear under the usual spelling. This needs a file system that tells case apart;
  // elsewhere ROBIN.DAT would answer to this name too.
  EXPECT_FALSE(exists("ROBIN.dat"));
  EXPECT_FALSE(exists("ROBIN.idx"));
}

}  // namespace
}  // namespace convtest
