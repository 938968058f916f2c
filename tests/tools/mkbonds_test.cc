// mkbonds as a program: the files it writes from CSV lines, the lines it
// refuses (naming line and field, writing nothing), and the files it will
// not replace without --force.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"

namespace {

using Strings = std::vector<std::string>;
using testutil::ToolResult;

class Mkbonds : public testutil::ScratchDir {
 protected:
  ToolResult mkbonds(const Strings& args, const std::string& csv = "") {
    return testutil::run_tool(MKBONDS_PATH, args, csv);
  }
  static std::string read(const std::string& path) {
    std::vector<unsigned char> b = testutil::read_file(path);
    return {b.begin(), b.end()};
  }
  static bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  }
  // Every name in the folder, sorted.
  static Strings listing() {
    Strings names;
    for (const char* n : {"X.dat", "X.idx", "pellin.dat", "pellin.idx"})
      if (exists(n)) names.push_back(n);
    return names;
  }
  // key:recptr of every entry in index order.
  static Strings entries(const std::string& idx) {
    btree::IX_DESC ix{};
    btree::open_index(idx.c_str(), &ix, 1);
    btree::ENTRY e{};
    Strings out;
    btree::first_key(&ix);
    while (btree::next_key(&e, &ix) == 1)
      out.push_back(std::string(e.key) + ":" + std::to_string(e.recptr));
    btree::close_index(&ix);
    return out;
  }
};

TEST_F(Mkbonds, WritesVersion7Account) {
  auto r = mkbonds({"v7", "ROBIN"},
                   "serial,value,year,month\n# comment\nc1,100,89,5\r\n\nb2,50,90,12\nc1,25,91,1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ROBIN.dat, ROBIN.idx: 3 bonds\n");
  std::string want = std::string("c1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24) +
                     std::string("b2\0\0\0\0\0\0\0\0\0\0" "50\0\0\0\0" "90\0" "12\0", 24) +
                     std::string("c1\0\0\0\0\0\0\0\0\0\0" "25\0\0\0\0" "91\0" "1\0\0", 24);
  EXPECT_EQ(read("ROBIN.dat"), want);
  // Upper-case serials; the later duplicate comes first.
  EXPECT_EQ(entries("ROBIN.idx"), (Strings{"B2:24", "C1:48", "C1:0"}));
  // Only the two results: no temporary file is left beside them.
  EXPECT_EQ(::access("ROBIN.dat", R_OK), 0);
  struct stat st;
  ASSERT_EQ(::stat("ROBIN.dat", &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u) << "the umask's mode, not mkstemp's 0600";
}

// The converters' CSV export as it comes: its header, CR LF, quoted
// fields with doubled quotes, the series and issue_date columns.
TEST_F(Mkbonds, ReadsTheConvertersCsv) {
  auto r = mkbonds({"v7", "X"},
                   "serial,value,year,month,series,issue_date\r\n"
                   "\"A,\"\"1\"\"\",100,89,5,EE,1989-05\r\n"
                   "\"B\",\"50\",90,12,EE,\r\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("X.dat"), std::string("A,\"1\"\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24) +
                               std::string("B\0\0\0\0\0\0\0\0\0\0\0" "50\0\0\0\0" "90\0" "12\0", 24));
}

// What a spreadsheet writes: a header in its own case and with blanks, a
// UTF-8 byte-order mark, numbers without (or with more) leading zeros,
// blanks after the commas, UTF-8 for the old code page's characters.
// Each line gives the record the old program would have stored.
TEST_F(Mkbonds, ReadsWhatSpreadsheetsWrite) {
  const struct {
    const char* csv;
    std::string record;  // of the one bond
  } cases[] = {
      {"Serial,Value,Year,Month\r\nA1,100,89,5\r\n", std::string("A1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24)},
      {"\xEF\xBB\xBFserial, value, year, month\nA1, 100 , 89,\t5\n", std::string("A1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24)},
      {"\xEF\xBB\xBF" "A1,100,89,5\n", std::string("A1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24)},
      {"SERIAL , VALUE,YEAR,MONTH,Series,Issue_Date\nA1,100,5,06,EE,2005-06\n", std::string("A1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "05\0" "6\0\0", 24)},
      {"A1,100,005,010\n", std::string("A1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "05\0" "10\0", 24)},
      {"A1,100,0,1\n", std::string("A1\0\0\0\0\0\0\0\0\0\0" "100\0\0\0" "00\0" "1\0\0", 24)},
      // The serial keeps its blanks; its UTF-8 becomes code page 437 again.
      {" M\xC3\xBCller ,100,89,5\n", std::string(" M\x81ller \0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24)},
      {"\"\xC3\x9F\xE2\x96\x88,\"\"\",100,89,5\n", std::string("\xE1\xDB,\"\0\0\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24)},
      // Bytes that are not UTF-8 were written in the code page itself.
      {"M\x81ller,100,89,5\n", std::string("M\x81ller\0\0\0\0\0\0" "100\0\0\0" "89\0" "5\0\0", 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto r = mkbonds({"v7", "X"}, c.csv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "X.dat, X.idx: 1 bond\n");
    EXPECT_EQ(read("X.dat"), c.record);
    ::unlink("X.dat");
    ::unlink("X.idx");
  }
}

TEST_F(Mkbonds, WritesVersion5FileWithTheWiderSerial) {
  auto r = mkbonds({"v5"}, "K123456789XY,10000,41,7\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("pellin.dat"), std::string("K123456789XY\0" "10000\0" "41\0" "7\0\0", 25));
  EXPECT_EQ(entries("pellin.idx"), (Strings{"K123456789XY:0"}));
}

TEST_F(Mkbonds, RefusesEveryLineThatDoesNotFitItsRecord) {
  const struct {
    Strings args;
    const char* csv;
    const char* message;
  } cases[] = {
      {{"v7", "X"}, "A,1,89,3\nABCDEFGHIJKL,1,89,3\n",
       "line 2: serial \"ABCDEFGHIJKL\" is longer than 11 characters"},
      {{"v5"}, "ABCDEFGHIJKL,1,89,3\nABCDEFGHIJKLM,1,89,3\n",
       "line 2: serial \"ABCDEFGHIJKLM\" is longer than 12 characters"},
      {{"v7", "X"}, ",1,89,3\n", "line 1: serial \"\" is empty"},
      {{"v7", "X"}, "A\tB,1,89,3\n", "line 1: serial \"A\\x09B\" holds a control character"},
      {{"v7", "X"}, "A,100000,89,3\n", "line 1: value \"100000\" is longer than 5 digits"},
      {{"v7", "X"}, "A,$100,89,3\n", "line 1: value \"$100\" is not a whole number of dollars"},
      {{"v7", "X"}, "A,,89,3\n", "line 1: value \"\" is not a whole number"},
      {{"v7", "X"}, "A,1,abc,3\n", "line 1: year \"abc\" is not a two-digit year"},
      {{"v7", "X"}, "A,1,1989,3\n", "line 1: year \"1989\" is not a two-digit year"},
      {{"v7", "X"}, "A,1,123,3\n", "line 1: year \"123\" is not a two-digit year"},
      {{"v7", "X"}, "A,1,-8,3\n", "line 1: year \"-8\" is not a two-digit year"},
      {{"v7", "X"}, "\n\nA,1,89,13\n", "line 3: month \"13\" is not a month 1 to 12"},
      {{"v7", "X"}, "A,1,89,0\n", "line 1: month \"0\""},
      {{"v7", "X"}, "A,1,89,00\n", "line 1: month \"0\""},
      {{"v7", "X"}, "A,1,89,013\n", "line 1: month \"13\""},
      {{"v7", "X"}, "A,1,89,\n", "line 1: month \"\""},
      {{"v7", "X"}, "A,1,2\n", "line 1: expected serial,value,year,month"},
      {{"v7", "X"}, "A,1,89,3,4\n", "line 1: expected serial,value,year,month"},
      // The header is skipped only as the first line.
      {{"v7", "X"}, "A,1,89,3\nserial,value,year,month\n", "line 2: value \"value\""},
      // The converters' CSV: quoting, and the series of the right version.
      {{"v7", "X"}, "\"A,1,89,3\n", "line 1: a quoted field does not end on its line"},
      {{"v7", "X"}, "\"A\"B,1,89,3\n", "line 1: text after a quoted field's closing quote"},
      {{"v7", "X"}, "A,1,89,3,E,1989-03\n", "line 1: series \"E\" is not this version's \"EE\""},
      {{"v5"}, "A,1,89,3,EE,1989-03\n", "line 1: series \"EE\" is not this version's \"E\""},
      {{"v7", "X"}, "A,1,89,3,EE\n", "line 1: expected serial,value,year,month"},
      // UTF-8 whose character code page 437 has no code for.
      {{"v7", "X"}, "A\xE2\x82\xAC,1,89,3\n",
       "line 1: serial \"A\xE2\x82\xAC\" holds \"\xE2\x82\xAC\", which the old records cannot hold"},
      // A header only as the first line, and only of the known columns.
      {{"v7", "X"}, "Serial,Value,Year\n", "line 1: expected serial,value,year,month"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto r = mkbonds(c.args, c.csv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("mkbonds: standard input: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(), Strings{});
  }
}

TEST_F(Mkbonds, LeavesExistingFilesAloneUnlessForced) {
  const std::string csv = "A,1,89,3\n";
  // Each of the two names taken by a file, then by a dangling link.
  for (const char* taken : {"X.dat", "X.idx"}) {
#ifdef _WIN32
    for (bool as_link : {false}) {  // a symbolic link wants privileges there
#else
    for (bool as_link : {false, true}) {
#endif
      SCOPED_TRACE(std::string(taken) + (as_link ? " (link)" : ""));
      if (as_link) {
#ifndef _WIN32
        ASSERT_EQ(::symlink("nowhere", taken), 0);
#endif
      } else {
        testutil::write_file(taken, {'o', 'l', 'd'});
      }
      auto r = mkbonds({"v7", "X"}, csv);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, std::string("mkbonds: ") + taken +
                           " already exists; use --force to replace it\n");
      EXPECT_EQ(listing(), Strings{taken});
      if (!as_link) {
        EXPECT_EQ(read(taken), "old");
      }
      EXPECT_FALSE(exists("nowhere"));
      ::unlink(taken);
    }
  }
  testutil::write_file("X.dat", {'o', 'l', 'd'});
#ifndef _WIN32
  ASSERT_EQ(::symlink("nowhere", "X.idx"), 0);
#endif
  auto r = mkbonds({"--force", "v7", "X"}, csv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read("X.dat").size(), 24u);
  EXPECT_EQ(entries("X.idx"), (Strings{"A:0"}));
  EXPECT_FALSE(exists("nowhere")) << "the link is replaced, not followed";
}

// An account whose name differs only in case from one that is there would
// be a second account the converters cannot tell apart: refused, with or
// without --force, and nothing is written.
TEST_F(Mkbonds, RefusesANameThatDiffersOnlyInCase) {
  const std::string csv = "A,1,89,3\n";
  ASSERT_EQ(mkbonds({"v7", "ROBIN"}, csv).exit_code, 0);
  ASSERT_EQ(mkbonds({"v5"}, csv).exit_code, 0);
  const std::string dat = read("ROBIN.dat"), idx = read("ROBIN.idx");
  // Made anew under the other case: a rename that changes only the case
  // is not carried out by every system's layer (wine keeps the old name).
  const std::vector<unsigned char> pidx = testutil::read_file("pellin.idx");
  ::unlink("pellin.idx");
  testutil::write_file("PELLIN.IDX", pidx);
  const struct {
    Strings args;
    const char* err;
  } cases[] = {
      {{"v7", "robin"}, "mkbonds: robin.dat: ROBIN.dat is there already, a name that differs only in case; give the account another name\n"},
      {{"--force", "v7", "Robin"}, "mkbonds: Robin.dat: ROBIN.dat is there already, a name that differs only in case; give the account another name\n"},
      {{"--force", "v5"}, "mkbonds: pellin.idx: PELLIN.IDX is there already, a name that differs only in case; give the account another name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    auto r = mkbonds(c.args, csv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  Strings names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"PELLIN.IDX", "ROBIN.dat", "ROBIN.idx", "pellin.dat"}));
  EXPECT_EQ(read("ROBIN.dat"), dat);
  EXPECT_EQ(read("ROBIN.idx"), idx);
}

TEST_F(Mkbonds, CommandLine) {
  const std::string nodir = (std::filesystem::current_path() / "nodir").string();
  const struct {
    Strings args;
    int status;
    const char* out;  // what standard output starts with
    std::string err;  // what standard error starts with
  } cases[] = {
      {{"--help"}, 0, "usage: mkbonds [--force] v7 NAME", ""},
      {{"--version"}, 0, "mkbonds (bondconv) ", ""},
      {{}, 2, "", "mkbonds: missing version (v7 or v5)\nTry 'mkbonds --help'"},
      {{"v6"}, 2, "", "mkbonds: unknown version v6"},
      {{"v7"}, 2, "", "mkbonds: v7 needs exactly one account NAME"},
      {{"v7", "A", "B"}, 2, "", "mkbonds: v7 needs exactly one account NAME"},
      {{"v5", "NAME"}, 2, "", "mkbonds: v5 takes no NAME"},
      {{"v7", ""}, 2, "", "mkbonds: empty account NAME"},
      {{"--frobnicate", "v5"}, 2, "", "mkbonds: unknown option --frobnicate"},
      // A folder that is not there is named: nothing can be made, with or without --force.
      {{"v7", "nodir/X"}, 1, "", "mkbonds: " + nodir + ": No such file or directory\n"},
      {{"--force", "v7", "nodir/X"}, 1, "", "mkbonds: " + nodir + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto r = mkbonds(c.args, "A,1,89,3\n");
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(listing(), Strings{}) << "nothing written";
  }
}

}  // namespace

namespace {

// Names the converters would refuse, or whose files a conversion in the
// folder replaces, are refused before anything is read or made; a path's
// last part is the name, and the account is made in its folder.
TEST_F(Mkbonds, RefusesNamesTheConvertersRefuseOrReplace) {
  std::filesystem::create_directory("sub");
  const std::string scratch7 = "sort.dat and sort.idx are conv7's scratch files, which every conversion in the "
                               "folder replaces; give the account another name";
  const std::string scratch5 = "psort.dat and psort.idx are conv5's scratch files, which every conversion in the "
                               "folder replaces; give the account another name";
  const struct {
    const char* name;
    std::string why;
  } cases[] = {
      {"sort", "sort: " + scratch7},
      {"SORT", "SORT: " + scratch7},
      {"Psort", "Psort: " + scratch5},
      {"sub/sort", "sort: " + scratch7},
      {"ABCDEFGHI", "ABCDEFGHI: an account name has at most 8 characters"},
      {"ROBIN.dat", "ROBIN.dat: an account name has no extension (.dat and .idx are added to it)"},
      {"sub/", "sub/: the account name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mkbonds({"v7", c.name}, "A,1,89,3\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "mkbonds: " + c.why + "\nTry 'mkbonds --help' for more information.\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
    EXPECT_TRUE(std::filesystem::is_empty("sub"));
  }
  // Eight characters, options after the version, and a path.
  for (const Strings& args : {Strings{"v7", "--force", "ABCDEFGH"}, Strings{"v7", "sub/ROBIN", "-f"}}) {
    auto r = mkbonds(args, "A,1,89,3\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_TRUE(exists("ABCDEFGH.dat") && exists("ABCDEFGH.idx"));
  EXPECT_TRUE(exists("sub/ROBIN.dat") && exists("sub/ROBIN.idx"));
}

// What a spreadsheet may save, said so that the owner can act: fields
// separated by ';', a line far too long (memory stays bounded: the line
// is not kept).
TEST_F(Mkbonds, SaysWhatIsWrongWithTheInput) {
  const struct {
    std::string csv, err;
  } cases[] = {
      {"A;1;89;3\n",
       "mkbonds: standard input: line 1: expected serial,value,year,month (and series,issue_date as the "
       "converters export them); this line's fields are separated by ';': save the sheet again as CSV with "
       "commas between the fields\n"},
      {"A,1,89,3\n" + std::string(70000, 'S') + ",1,89,3\n",
       "mkbonds: standard input: line 2: longer than 65536 bytes; a line holds one bond "
       "(serial,value,year,month)\n"},
  };
  for (const auto& c : cases) {
    auto r = mkbonds({"v7", "X"}, c.csv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listing(), Strings{});
  }
}

#ifndef _WIN32
// A run that fails leaves nothing, even when only the line saying what it
// made cannot be written: the new account is not there, and one replaced
// with --force is the old one again, with no file set aside left.
TEST_F(Mkbonds, AFailedRunLeavesTheFolderAsItWas) {
  auto in_folder = [] {
    Strings names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto full = [&](const std::string& args) {
    return testutil::run_tool("/bin/sh", {"-c", "exec " MKBONDS_PATH " " + args + " > /dev/full"}, "B,2,90,4\n");
  };
  auto r = full("v7 FULL");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "mkbonds: standard output: No space left on device; nothing was made (FULL.dat and FULL.idx are as "
            "they were)\n");
  EXPECT_EQ(in_folder(), Strings{});
  ASSERT_EQ(mkbonds({"v7", "FULL"}, "A,1,89,3\n").exit_code, 0);
  const std::string dat = read("FULL.dat"), idx = read("FULL.idx");
  r = full("--force v7 FULL");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(in_folder(), (Strings{"FULL.dat", "FULL.idx"}));
  EXPECT_EQ(read("FULL.dat"), dat);
  EXPECT_EQ(read("FULL.idx"), idx);
}

// Memory does not grow with the input: a million bonds go through in an
// address space of 200 MB (they once took 160 MB resident, and a crash).
TEST_F(Mkbonds, AMillionBondsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit here";
#endif
  std::string csv;
  char line[64];
  for (long i = 0; i < 1000000; ++i) {
    std::snprintf(line, sizeof line, "S%09ld,%ld,%02ld,%ld\n", i, 25 + i % 7 * 25, 40 + i % 50, 1 + i % 12);
    csv += line;
  }
  testutil::write_file("big.csv", std::vector<unsigned char>(csv.begin(), csv.end()));
  auto r = testutil::run_tool("/bin/sh", {"-c", "ulimit -v 200000; exec " MKBONDS_PATH " v7 X < big.csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "X.dat, X.idx: 1000000 bonds\n");
  EXPECT_EQ(std::filesystem::file_size("X.dat"), 24000000u);
}
#endif

}  // namespace
