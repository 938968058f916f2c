// Both converters end to end on plain pipes: the answers typed on standard
// input, the files they read, make and leave.  One table over kPrograms;
// conv7's typed account names have their own cases at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Bonds = std::vector<mkbonds::Bond>;
using Strings = std::vector<std::string>;

class Conv : public ConvTest, public ::testing::WithParamInterface<Program> {
 protected:
  const Program& p() const { return GetParam(); }
  Strings account() const { return {p().dat, p().idx}; }
  // The program's answers; files named in keep must come out as they went in.
  pty_harness::PipedRun convert(const Strings& keep) { return run(p().path, p().answers, keep); }
  pty_harness::PipedRun convert() { return convert(account()); }
};

// Each account's index lists its bonds by serial number; convert.asc has
// them by issue date, ties in index order.
TEST_F(ConvTest, ConvertsInIssueDateOrder) {
  const struct {
    const Program& p;
    Bonds bonds;
    Strings serials;
    std::map<std::size_t, std::string> lines;  // some lines, by number
  } cases[] = {
      {kConv7,
       {{"M1X", "100", "91", "5"},
        {"M2Y", "200", "91", "5"},
        {"M3Z", "500", "91", "5"},
        {"S11", "50", "91", "11"},
        {"S10", "50", "91", "10"},
        {"S09", "50", "91", "9"},
        {"S12", "50", "91", "12"},
        {"J92", "75", "92", "1"},
        {"DUP", "25", "91", "1"},
        {"DUP", "25", "90", "7"}},
       {"DUP", "DUP", "M3Z", "M2Y", "M1X", "S09", "S10", "S11", "S12", "J92"},
       {{2, "M3Z           EE 500     05 91   "}}},
      {kConv5,
       {{"J1X", "25", "65", "7"},
        {"J2Y", "50", "65", "7"},
        {"J3Z", "75", "65", "7"},
        {"K09", "100", "65", "9"},
        {"K11", "200", "65", "11"},
        {"K10", "500", "65", "10"},
        {"A66", "1000", "66", "1"},
        {"L987654321XY", "10000", "41", "12"},
        {"DUP", "25", "80", "3"},
        {"DUP", "25", "80", "2"}},
       {"L987654321XY", "J3Z", "J2Y", "J1X", "K09", "K10", "K11", "A66", "DUP", "DUP"},
       {{0, "L987654321XY  E 10000   12 41   "},
        {1, "J3Z           E 75      07 65   "},
        {5, "K10           E 500     10 65   "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    make_account(c.p, c.bonds);
    auto r = run(c.p.path, c.p.answers, {c.p.dat, c.p.idx});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.out, *c.p.closing);
    const std::string asc = read("convert.asc");
    EXPECT_EQ(serials_of(asc), c.serials);
    const Strings lines = lines_of(asc);
    for (const auto& [n, text] : c.lines) EXPECT_EQ(lines.at(n), text) << "line " << n;
    EXPECT_EQ(asc.size(), c.bonds.size() * c.p.asc_line);
    EXPECT_EQ(size(c.p.sort_dat), static_cast<long>(c.bonds.size()) * c.p.layout->length);
    EXPECT_EQ(index_keys(c.p.sort_idx).size(), c.bonds.size());
  }
}

TEST_P(Conv, EmptyAccountGivesEmptyFilesAndTheClosingText) {
  make_account(p(), {});
  auto r = convert();
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, *p().closing);
  EXPECT_EQ(size("convert.asc"), 0);
  EXPECT_EQ(size(p().sort_dat), 0);
  EXPECT_EQ(size(p().sort_idx), 1030);
}

TEST_P(Conv, SecondRunReplacesScratchAndResultFiles) {
  make_account(p(), {{"A1", "25", "80", "1"}, {"A2", "25", "80", "2"}, {"A3", "25", "80", "3"},
                     {"A4", "25", "81", "1"}, {"A5", "25", "82", "1"}});
  ASSERT_EQ(convert().status.code, 0);
  ASSERT_EQ(lines_of(read("convert.asc")).size(), 5u);
  make_account(p(), {{"B1", "50", "99", "9"}, {"B2", "50", "70", "1"}});
  auto r = convert();
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"B2", "B1"}));
  EXPECT_EQ(size(p().sort_dat), 2 * p().layout->length);
  // The scratch index holds exactly the second run's two keys.
  EXPECT_EQ(index_keys(p().sort_idx), (Strings{"701", "999"}));
}

// The library's own stop line; files made by an earlier run stay as they
// were, and none is made where there was none.
TEST_P(Conv, DataFileWithoutUsableIndexStopsInTheLibrary) {
  const struct {
    const char* why;
    const char* idx;  // nullptr: missing
    const char* out;
  } cases[] = {
      {"index missing", nullptr, "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n"},
      {"index shorter than its header", "short", "\n  ERROR WHILE READING FILE - Record Number 0\n"},
  };
  for (const auto& c : cases) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (older ? ", older scratch files" : ""));
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      write(p().dat, std::string(static_cast<std::size_t>(p().layout->length), 'x'));
      if (c.idx) write(p().idx, c.idx);
      write("convert.asc", "older result\r\n");
      Strings keep = {p().dat, "convert.asc"};
      if (c.idx) keep.push_back(p().idx);
      if (older) {
        write(p().sort_dat, "older scratch");
        write(p().sort_idx, "older index");
        keep.insert(keep.end(), {p().sort_dat, p().sort_idx});
      }
      auto r = convert(keep);
      EXPECT_EQ(r.status.code, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(exists(p().idx), c.idx != nullptr);
      EXPECT_EQ(exists(p().sort_dat), older);
      EXPECT_EQ(exists(p().sort_idx), older);
    }
  }
}

// A data file that is a directory stops the run with status 1 and the
// line naming it; nothing is made, an older convert.asc stays.
TEST_P(Conv, DataFileThatCannotBeOpened) {
  const std::map<std::string, std::string> kOut = {{"conv7", ""},
                                                   {"conv5", "Unable to open bondfile\n"}};
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older convert.asc" : "no convert.asc");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    ASSERT_EQ(::mkdir(path(p().dat).c_str(), 0755), 0);
    Strings keep;
    if (older) {
      write("convert.asc", "older result\r\n");
      keep.push_back("convert.asc");
    }
    // One more key for conv7's "press any key ..." under the message.
    auto r = run(p().path, std::string(p().answers) + "q", keep);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, kOut.at(p().name));
    EXPECT_EQ(r.err.rfind(std::string(p().name) + ": " + p().dat + ": ", 0), 0u) << r.err;
    EXPECT_FALSE(exists(p().idx));
    EXPECT_FALSE(exists(p().sort_dat));
    EXPECT_EQ(exists("convert.asc"), older);
  }
}

// Records are binary: bytes a text stream would translate pass unchanged.
// Entries whose record is not wholly in the data file, or that name no
// record's start, give no record, never a copy of the previous one.
TEST_F(ConvTest, RawBytesAndEntriesBeyondTheDataFile) {
  using namespace std::string_literals;
  const struct {
    const Program& p;
    std::string rec1, rec2, tail;  // the data file
    std::string asc;
  } cases[] = {
      {kConv7, "A\nB\rC\x1a\0\0\0\0\0\0" "25\0\0\0\0" "90\0" "1\0\0"s,
       "Z\r\n\0\0\0\0\0\0\0\0\0" "50\0\0\0\0" "90\0" "2\0\0"s, "CUTSHORT\0\0"s,
       "A\nB\rC\x1a        EE 25      01 90   \r\n"
       "Z\r\n           EE 50      02 90   \r\n"},
      {kConv5, "A\nB\rC\x1a\0\0\0\0\0\0\0" "25\0\0\0\0" "65\0" "7\0\0"s,
       "Z\r\n\0\0\0\0\0\0\0\0\0\0" "50\0\0\0\0" "65\0" "8\0\0"s, "CUT\0"s,
       "A\nB\rC\x1a        E 25      07 65   \r\n"
       "Z\r\n           E 50      08 65   \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    const int len = c.p.layout->length;
    ASSERT_EQ(c.rec1.size(), static_cast<std::size_t>(len));
    ASSERT_EQ(c.rec2.size(), static_cast<std::size_t>(len));
    write(c.p.dat, c.rec1 + c.rec2 + c.tail);
    // Two whole records; the cut record the file ends in, one past the end,
    // one before the start and one at the largest position give none.
    make_index(c.p.idx, {{"A", 0}, {"B", 2 * len}, {"C", 10 * len}, {"D", len},
                         {"E", -len}, {"F", INT_MAX}});
    auto r = run(c.p.path, c.p.answers, {c.p.dat, c.p.idx});
    // The bonds that could be read are written; the loss is said first and
    // the run does not end as a success.
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "2 bonds could not be read: " + std::string(c.p.dat) +
                         " is cut short; 2 bonds could not be read: the index gives places in " +
                         c.p.dat + " that hold no bond.\n\n" + *c.p.closing);
    EXPECT_EQ(read(c.p.sort_dat), c.rec1 + c.rec2);
    EXPECT_EQ(read("convert.asc"), c.asc);
  }
}

// What stands in the way: a directory, a link to one of the account's
// files, or a link to a device.
enum class Obstacle { kDirectory, kLinkToAccount, kFullDevice };

TEST_P(Conv, ScratchOrResultFileThatCannotBeMade) {
  const struct {
    int file;  // 0 the scratch data file, 1 the scratch index, 2 convert.asc
    Obstacle obstacle;
    const char* why;
  } cases[] = {
      {0, Obstacle::kDirectory, "Is a directory"},
      {2, Obstacle::kDirectory, "Is a directory"},
      {1, Obstacle::kDirectory, "Is a directory"},
      {0, Obstacle::kLinkToAccount, "it is one of the account's own files"},
      {1, Obstacle::kLinkToAccount, "it is one of the account's own files"},
      {2, Obstacle::kLinkToAccount, "it is one of the account's own files"},
      {0, Obstacle::kFullDevice, "is a symbolic link; not written through"},
      {2, Obstacle::kFullDevice, "is a symbolic link; not written through"},
  };
  make_account(p(), {{"A1", "25", "80", "1"}});
  for (const auto& c : cases) {
    const std::string name = c.file == 0 ? p().sort_dat : c.file == 1 ? p().sort_idx : "convert.asc";
    SCOPED_TRACE(name);
    SCOPED_TRACE(static_cast<int>(c.obstacle));
    std::filesystem::remove_all(path(name));
    switch (c.obstacle) {
      case Obstacle::kDirectory:
        ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0);
        break;
      case Obstacle::kLinkToAccount:
        ASSERT_EQ(::symlink(c.file == 1 ? p().idx : p().dat, path(name).c_str()), 0);
        break;
      case Obstacle::kFullDevice:
        if (::access("/dev/full", W_OK) != 0) continue;
        ASSERT_EQ(::symlink("/dev/full", path(name).c_str()), 0);
        break;
    }
    // An older convert.asc is left as it was when the run stops before it.
    Strings keep = account();
    if (name != "convert.asc") {
      write("convert.asc", "older result\r\n");
      keep.push_back("convert.asc");
    }
    auto r = convert(keep);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "\n  Cannot create " + name + ": " + c.why + "\n");
    EXPECT_EQ(r.err.rfind(std::string(p().name) + ": " + name + ": cannot create: ", 0), 0u) << r.err;
    std::filesystem::remove_all(path(name));
  }
}

// Read-only account files are converted; old disks give upper-case names,
// found whatever the case, and never copied to the program's own spelling.
TEST_P(Conv, ReadOnlyAccountFoundRegardlessOfCase) {
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  const std::string stem = p().account;
  const struct {
    std::string dat, idx;
  } cases[] = {
      {p().dat, p().idx},
      {upper(stem) + ".DAT", stem + ".IDX"},
      {upper(stem.substr(0, 1)) + stem.substr(1) + ".Dat", upper(stem) + ".idx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dat + " " + c.idx);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    make_bonds(c.dat, c.idx, {{"A1", "25", "80", "1"}, {"A2", "50", "79", "2"}}, *p().layout);
    ASSERT_EQ(::chmod(path(c.dat).c_str(), 0444), 0);
    ASSERT_EQ(::chmod(path(c.idx).c_str(), 0444), 0);
    auto r = convert({c.dat, c.idx});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.out, *p().closing);
    EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"A2", "A1"}));
    EXPECT_EQ(exists(p().dat), c.dat == p().dat);
    EXPECT_EQ(exists(p().idx), c.idx == p().idx);
  }
}

// Closing text and summary sent into one pipe: the summary has a line of
// its own.
TEST_P(Conv, SummaryStartsALineOfItsOwnInASharedPipe) {
  make_account(p(), {{"A1", "25", "80", "1"}});
  auto r = pty_harness::run_piped({"/bin/sh", "-c", "exec \"$0\" 2>&1", p().path}, p().answers, dir_);
  EXPECT_EQ(r.status.code, 0) << r.out;
  EXPECT_NE(r.out.find("your favorite text editor.\n" + std::string(p().name) + ": 1 bond written"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, Conv, ::testing::ValuesIn(kPrograms), program_name);

// ---- conv7 only: the account is the name typed ----

// A typed name in a folder that does not exist stops like a data file
// that cannot be opened.
TEST_F(ConvTest, Conv7TypedNameInAMissingFolder) {
  write("convert.asc", "older result\r\n");
  auto r = run(CONV7_PATH, "\nnodir/x\nq", {"convert.asc"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("conv7: NODIR/X.dat: ", 0), 0u) << r.err;
  EXPECT_FALSE(exists("sort.dat"));
}

// Answers as a DOS or Windows pipe sends them (CR LF), and a name typed
// with blanks after it, convert the account; blanks alone are no name.
TEST_F(ConvTest, Conv7AnswersEndedByCrLfOrBlanks) {
  const struct {
    const char* answers;
    int status;
  } cases[] = {
      {"\r\nrobin\r\n", 0}, {"\nROBIN \n", 0}, {"\r\nrobin \t \r\n", 0}, {"\n  \nq", 1},
  };
  make_account(kConv7, {{"A1", "25", "80", "1"}, {"A2", "25", "80", "2"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    auto r = run(CONV7_PATH, c.answers, {"ROBIN.dat", "ROBIN.idx"});
    EXPECT_EQ(r.status.code, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, kClosing7);
      EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"A1", "A2"}));
    } else {
      EXPECT_EQ(r.err.rfind("conv7: no account name was given", 0), 0u) << r.err;
    }
  }
}

// The account converted is the one typed, whatever ran before.
TEST_F(ConvTest, Conv7SecondRunOnAnotherAccount) {
  make_account(kConv7, {{"A1", "25", "80", "1"}, {"A2", "25", "80", "2"}});
  make_bonds("OTHER.dat", "OTHER.idx", {{"B1", "50", "99", "9"}, {"B2", "50", "70", "1"}},
             convert::kBondRec);
  ASSERT_EQ(run(CONV7_PATH, "\nrobin\n").status.code, 0);
  auto r = run(CONV7_PATH, "\nother\n", {"OTHER.dat", "OTHER.idx", "ROBIN.dat", "ROBIN.idx"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(serials_of(read("convert.asc")), (Strings{"B2", "B1"}));
  EXPECT_EQ(index_keys("sort.idx"), (Strings{"701", "999"}));
}

}  // namespace
}  // namespace convtest
