// The command lines of both converters and the tools, as one table: each
// option, usage errors (status 2, the folder byte for byte as it was),
// --help and --version touching nothing; then what a conversion from the
// command line writes, against the interactive run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Strings = std::vector<std::string>;

// Every file under the folder, with its bytes (links: their target).
using Snapshot = std::map<std::string, std::string>;

// Every program of the folder's command lines, by name.
const std::map<std::string, const char*> kPaths = {
    {kConv7.name, kConv7.path}, {kConv5.name, kConv5.path}, {"bptool", BPTOOL_PATH}, {"mkbonds", MKBONDS_PATH}};

// A repeated serial shows in the summary line.
const std::vector<mkbonds::Bond> kRobin = {
    {"C100200300", "100", "89", "5"}, {"D400500600", "1000", "91", "11"}, {"C100200300", "50", "90", "1"}};
// Twelve- and eleven-character serials, both longer than the ten of kRobin, stored in the version
// 5 record layout. The fields are serial, value, year and month, so the last two come out swapped
// in the converted line: {"75", "7"} gives "07 75".
const std::vector<mkbonds::Bond> kPellin = {{"K123456789E", "25", "75", "7"},
                                            {"L987654321XY", "500", "79", "12"}};
// A single record, so listings of this account must say "1 bond" and not "1 bonds".
const std::vector<mkbonds::Bond> kBonds = {{"Q12345", "50", "92", "3"}};

// The exact bytes expected from kRobin: ordered by serial, although D400500600 is stored second,
// with the two C100200300 records next to each other and the 100 before the 50. The serial is
// padded to 14 columns and the value to 8, the month has two digits, and the line ends in three
// blanks and CR LF.
const std::string kRobinLines =
    "C100200300    EE 100     05 89   \r\n"
    "C100200300    EE 50      01 90   \r\n"
    "D400500600    EE 1000    11 91   \r\n";
// The same columns with the one-letter series E. The padding shrinks as the serial grows: three
// blanks after 11 characters, two after 12, so the series still starts at column 15.
const std::string kPellinLines =
    "K123456789E   E 25      07 75   \r\n"
    "L987654321XY  E 500     12 79   \r\n";
// Stands in convert.asc before a run. A test that expects the result elsewhere, or no result,
// compares against this text to show that the file was left alone.
const std::string kOlder = "older result\r\n";

// Builds a folder holding one account of each version plus subfolders for the special cases, and
// gives the tests two tools: snapshot() to compare the whole tree before and after a run, and
// run_args() to start a program in it. The expected messages in the tables depend on exactly this
// set of accounts, so adding one at the top level changes what --list and the missing-account
// message print.
class CommandLine : public ConvTest {
 protected:
  // Besides the framework's call, ConversionsWithoutTheScreens calls this itself for each row
  // after emptying the folder, so it has to work repeatedly on one fixture object.
  // create_directory and make_bonds start from an empty folder each time.
  void SetUp() override {
    ConvTest::SetUp();
    make_bonds("ROBIN.dat", "ROBIN.idx", kRobin, convert::kBondRec);
    make_bonds("pellin.dat", "pellin.idx", kPellin, convert::kBondRec5);
    // Placed here so that a command line meant to write nothing is caught if it replaces or
    // removes an existing result.
    write("convert.asc", kOlder);
    std::filesystem::create_directory(path("sub"));
    // Holds no pellin account, which is what the 'conv5 --directory=sub --list' row relies on for
    // its "no pellin account" message.
    make_bonds("sub/BONDS.dat", "sub/BONDS.idx", kBonds, convert::kBondRec);
    // The two files of one account in cases of their own.
    std::filesystem::create_directory(path("mixed"));
    // The listing is expected to pair these two names regardless of case and to show the account
    // as "robin", the spelling of the .dat file.
    make_bonds("mixed/robin.DAT", "mixed/Robin.idx", kBonds, convert::kBondRec);
    std::filesystem::create_directory(path("empty"));
    // Accounts whose index fails the check: the root's bend past its block.
    std::filesystem::create_directory(path("bad"));
    // Both accounts are built whole first and only their index is spoilt below. The .dat files
    // keep their records, which is why the expected advice can pass them to 'bptool recover' with
    // --data.
    make_bonds("bad/BAD.dat", "bad/BAD.idx", kBonds, convert::kBondRec);
    make_bonds("bad/pellin.dat", "bad/pellin.idx", kPellin, convert::kBondRec5);
    for (const char* idx : {"bad/BAD.idx", "bad/pellin.idx"}) {
      std::string bytes = read(idx);
      // Taken as a little-endian number, the bytes 0xff 0x0f make 0x0fff = 4095, far beyond the
      // 1024 bytes from one block to the next in an index file. That is what brings out "bend out
      // of range" in the listings.
      bytes[4] = '\xff';
      bytes[5] = '\x0f';
      write(idx, bytes);
    }
  }

  // Maps each path below the folder to its contents, so one comparison of two maps shows a file
  // that was added, removed, renamed or changed. Times and permissions are not recorded, so a file
  // rewritten with the same bytes counts as unchanged.
  Snapshot snapshot() const {
    Snapshot s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      // Names are relative to the folder, such as "sub/BONDS.dat", the same form that read() takes
      // below and that tests use to erase an entry.
      const std::string name = e.path().lexically_relative(dir_);
      // Has to be asked before is_regular_file(), which follows links: a link to a file would
      // otherwise be recorded as that file, and a dangling one would fall through to "folder".
      if (e.is_symlink()) {
        s[name] = "link " + std::filesystem::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        s[name] = read(name);
      } else {
        s[name] = "folder";
      }
    }
    return s;
  }

  // Runs a program by its short name with the given arguments, feeding it input through a pipe
  // rather than a terminal. Relative names in args are meant from dir_, which is handed to
  // run_piped as the folder to run in.
  pty_harness::PipedRun run_args(const std::string& program, const Strings& args,
                                 const std::string& input = "") {
    // at() throws for a name that is not in kPaths, so a misspelt program in a table fails the
    // test instead of running something else.
    Strings argv{kPaths.at(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty_harness::run_piped(argv, input, dir_);
  }
};

// The text a converter ends with after writing the folder's convert.asc. Any name other than
// conv7's gets conv5's text, so call it for the two converters only.
std::string closing(const std::string& program) {
  return program == kConv7.name ? *kConv7.closing : *kConv5.closing;
}

// Lines that change nothing in the folder: help, version, listings and
// every kind of usage error.  out and err are exact unless they end in
// "...", which makes them a prefix.
TEST_F(CommandLine, OptionsThatTouchNothing) {
  // The expected status follows the kind of line: 0 for help, version and listings, even when a
  // listing reports a damaged index; 2 for arguments that are wrong in themselves; 1 for a
  // well-formed line naming a folder that cannot be entered. "{dir}" in the expected text stands
  // for the scratch folder, whose name is known only at run time.
  const struct {
    const char* program;
    Strings args;
    int code;
    std::string out, err;
  } cases[] = {
      {"conv7", {"--help"}, 0, "Usage: conv7 [OPTION]... [ACCOUNT]\n...", ""},
      {"conv5", {"--help"}, 0, "Usage: conv5 [OPTION]...\n...", ""},
      {"conv7", {"-C", "sub", "--help", "ROBIN"}, 0, "Usage: conv7 ...", ""},
      {"bptool", {"--help"}, 0, "usage: bptool ...", ""},
      {"mkbonds", {"--help"}, 0, "usage: mkbonds ...", ""},
      {"conv7", {"--version"}, 0, "conv7 (bondconv) ...", ""},
      {"conv5", {"--version"}, 0, "conv5 (bondconv) ...", ""},
      {"bptool", {"--version"}, 0, "bptool (bondconv) ...", ""},
      {"mkbonds", {"--version"}, 0, "mkbonds (bondconv) ...", ""},
      {"conv7", {"--list"}, 0,
       "ROBIN    3 bonds, version 7\npellin   2 bonds, version 5: convert it with conv5\n", ""},
      {"conv5", {"--list"}, 0, "pellin   2 bonds, version 5\n", ""},
      {"conv7", {"-C", "sub", "--list"}, 0, "BONDS    1 bond, version 7\n", ""},
      {"conv7", {"-C", "mixed", "--list"}, 0, "robin    1 bond, version 7\n", ""},
      {"conv5", {"--directory=sub", "--list"}, 0, "", "conv5: no pellin account in this folder\n"},
      {"conv7", {"-C", "empty", "--list"}, 0, "",
       "conv7: this folder holds no account (a .dat file with its .idx file)\n"},
      // The advice names the files from the folder the command was typed in.
      {"conv7", {"-C", "bad", "--list"}, 0,
       "BAD      index damaged (bend out of range), version 7; get the bonds back with these commands, one after "
       "the other (run any commands they print before the next; the damaged index is kept as {dir}/bad/BAD-damaged.idx):\n"
       "    bptool recover {dir}/bad/BAD.idx -o {dir}/bad/BAD-recovered.idx --v7 --data {dir}/bad/BAD.dat\n"
       "    mv -n {dir}/bad/BAD.idx {dir}/bad/BAD-damaged.idx\n"
       "    mv -n {dir}/bad/BAD-recovered.idx {dir}/bad/BAD.idx\n"
       "pellin   index damaged (bend out of range), version 5: convert it with conv5; get the bonds back with these "
       "commands, one after the other (run any commands they print before the next; the damaged index is kept as "
       "{dir}/bad/pellin-damaged.idx):\n"
       "    bptool recover {dir}/bad/pellin.idx -o {dir}/bad/pellin-recovered.idx --v5 --data {dir}/bad/pellin.dat\n"
       "    mv -n {dir}/bad/pellin.idx {dir}/bad/pellin-damaged.idx\n"
       "    mv -n {dir}/bad/pellin-recovered.idx {dir}/bad/pellin.idx\n",
       ""},
      {"conv5", {"-C", "bad", "--list"}, 0,
       "pellin   index damaged (bend out of range), version 5; get the bonds back with these commands, one after "
       "the other (run any commands they print before the next; the damaged index is kept as "
       "{dir}/bad/pellin-damaged.idx):\n    bptool recover {dir}/bad/pellin.idx -o {dir}/bad/pellin-recovered.idx "
       "--v5 --data {dir}/bad/pellin.dat\n...",
       ""},
      {"conv7", {"--frob"}, 2, "", "conv7: unknown option '--frob'; see 'conv7 --help'\n"},
      {"conv5", {"--frob=1"}, 2, "", "conv5: unknown option '--frob=1'; see 'conv5 --help'\n"},
      {"conv7", {"-x", "ROBIN"}, 2, "", "conv7: unknown option '-x'; see 'conv7 --help'\n"},
      {"conv7", {"--batch"}, 2, "", "conv7: unknown option '--batch'; see 'conv7 --help'\n"},
      {"conv7", {"-o"}, 2, "", "conv7: option '-o' wants a value; see 'conv7 --help'\n"},
      {"conv5", {"--batch", "-C"}, 2, "", "conv5: option '-C' wants a value; see 'conv5 --help'\n"},
      {"conv7", {"ROBIN", "pellin"}, 2, "", "conv7: unexpected argument 'pellin'; see 'conv7 --help'\n"},
      {"conv7", {"ROBIN", "-o", "x.asc"}, 2, "", "conv7: unexpected argument '-o'; see 'conv7 --help'\n"},
      {"conv5", {"pellin"}, 2, "", "conv5: unexpected argument 'pellin'; see 'conv5 --help'\n"},
      {"conv5", {"--batch", "--", "-o"}, 2, "", "conv5: unexpected argument '-o'; see 'conv5 --help'\n"},
      {"conv7", {"/?"}, 0, "Usage: conv7 [OPTION]... [ACCOUNT]\n...", ""},
      {"conv5", {"--batch", "/?"}, 0, "Usage: conv5 [OPTION]...\n...", ""},
      {"conv7", {"ROBIN.asc"}, 2, "",
       "conv7: ACCOUNT 'ROBIN.asc' is longer than 8 characters (give the name without .dat); see "
       "'conv7 --help'\n"},
      {"conv7", {"sub/NOTHERE99.dat"}, 2, "",
       "conv7: ACCOUNT 'NOTHERE99' is longer than 8 characters (give the name without .dat); see "
       "'conv7 --help'\n"},
      {"conv7", {"sub/BONDS"}, 2, "",
       "conv7: ACCOUNT 'sub/BONDS' is a path; give the name alone and the folder with -C, or the path "
       "of its .dat file; see 'conv7 --help'\n"},
      {"conv7", {"sub/.dat"}, 2, "",
       "conv7: ACCOUNT 'sub/.dat' is a path; give the name alone and the folder with -C, or the path "
       "of its .dat file; see 'conv7 --help'\n"},
      {"conv7", {"  "}, 2, "", "conv7: the ACCOUNT name is empty; see 'conv7 --help'\n"},
      // The way to run it, as a command.
      {"conv7", {"--preview"}, 2, "",
       "conv7: --preview shows the bonds on standard output, where the screens would be: name the account, as in "
       "'conv7 --preview ROBIN'; see 'conv7 --help'\n"},
      {"conv7", {"--preview", "ROBIN"}, 0, "C100200300    EE 100     05 89   \r\n...", "conv7: 3 bonds shown ..."},
      {"conv5", {"--preview"}, 2, "",
       "conv5: --preview shows the bonds on standard output, where the screens would be: give --batch too, as in "
       "'conv5 --preview --batch'; see 'conv5 --help'\n"},
      {"conv5", {"--preview", "-o", "x", "--batch"}, 2, "",
       "conv5: --preview writes nothing; it takes no -o; see 'conv5 --help'\n"},
      {"conv7", {"--duplicates", "-", "ROBIN"}, 2, "",
       "conv7: --duplicates wants a FILE name, not '-'; see 'conv7 --help'\n"},
      {"conv5", {"--list", "--duplicates=d.txt"}, 2, "",
       "conv5: --list converts nothing; it takes no --duplicates; see 'conv5 --help'\n"},
      {"conv7", {"nowhere/ROBIN.dat"}, 1, "", "conv7: nowhere/: No such file or directory\n"},
      {"conv7", {""}, 2, "", "conv7: the ACCOUNT name is empty; see 'conv7 --help'\n"},
      {"conv7", {"-o", "-"}, 2, "",
       "conv7: '-o -' wants ACCOUNT: the screens use standard output; see 'conv7 --help'\n"},
      {"conv5", {"-o", "-"}, 2, "",
       "conv5: '-o -' wants --batch: the screens use standard output; see 'conv5 --help'\n"},
      {"conv7", {"--list", "ROBIN"}, 2, "",
       "conv7: --list converts nothing; it takes no ACCOUNT; see 'conv7 --help'\n"},
      {"conv5", {"--list", "-o", "p.asc"}, 2, "",
       "conv5: --list converts nothing; it takes no -o; see 'conv5 --help'\n"},
      {"conv7", {"--format", "xml", "ROBIN"}, 2, "",
       "conv7: --format 'xml' is not asc, csv or json; see 'conv7 --help'\n"},
      {"conv5", {"--format=CSV", "--batch"}, 2, "",
       "conv5: --format 'CSV' is not asc, csv or json; see 'conv5 --help'\n"},
      {"conv7", {"--format", "ROBIN"}, 2, "",
       "conv7: --format 'ROBIN' is not asc, csv or json; see 'conv7 --help'\n"},
      {"conv5", {"--batch", "--format"}, 2, "",
       "conv5: option '--format' wants a value; see 'conv5 --help'\n"},
      {"conv7", {"--list", "--format=json"}, 2, "",
       "conv7: --list converts nothing; it takes no --format; see 'conv7 --help'\n"},
      {"conv7", {"-C", "nowhere", "ROBIN"}, 1, "", "conv7: nowhere: No such file or directory\n"},
      {"conv5", {"-C", "pellin.dat", "--batch"}, 1, "", "conv5: pellin.dat: Not a directory\n"},
      {"bptool", {"--frob"}, 2, "", "bptool: unknown command --frob\n..."},
      {"bptool", {"dump", "ROBIN.idx", "extra"}, 2, "", "bptool: exactly one FILE wanted\n..."},
      {"mkbonds", {"--frob", "v7", "X"}, 2, "", "mkbonds: unknown option --frob\n..."},
      {"mkbonds", {"v7", "X", "extra"}, 2, "", "mkbonds: v7 needs exactly one account NAME\n..."},
  };
  // Takes want by value because it edits its copy. An empty want has no "..." and so demands empty
  // output, which is how the rows insist that nothing appears on the other stream.
  auto matches = [this](const std::string& got, std::string want) {
    // Replaces every "{dir}", five characters each, since the recovery advice repeats the folder
    // many times. The search restarts from the beginning, so it ends only because the folder's own
    // name does not contain "{dir}".
    for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir_);
    if (!want.ends_with("...")) return got == want;
    // Drops the three dots and compares the rest as a prefix: "usage: bptool ..." accepts output
    // that starts with "usage: bptool ".
    return got.starts_with(want.substr(0, want.size() - 3));
  };
  // Taken once for the whole table. No row may change the folder, so they can all share it; if one
  // does, the rows after it fail as well, and the first failing row is the one to look at.
  const Snapshot before = snapshot();
  for (const auto& c : cases) {
    std::string line = c.program;
    // The quotes keep an empty or blank argument visible in the failure trace, as in the rows
    // passing "" and "  ".
    for (const std::string& a : c.args) line += " '" + a + "'";
    SCOPED_TRACE(line);
    // Input that an interactive run would take as an account.
    auto r = run_args(c.program, c.args, "\nrobin\n");
    EXPECT_EQ(r.status.code, c.code);
    EXPECT_TRUE(matches(r.out, c.out)) << r.out;
    EXPECT_TRUE(matches(r.err, c.err)) << r.err;
    // The converters must put a usage error on exactly one line. bptool and mkbonds are left out
    // because their rows expect more text after the first line.
    if (c.code == 2 && std::string(c.program).starts_with("conv")) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    EXPECT_EQ(snapshot(), before);
  }
}

// --help says the exit statuses and shows every option.
TEST_F(CommandLine, HelpNamesEveryOptionAndTheExitStatus) {
  for (const char* program : {"conv7", "conv5"}) {
    SCOPED_TRACE(program);
    const std::string out = run_args(program, {"--help"}).out;
    // Fragments of the help text that both converters must contain; the wording between them is
    // free to change.
    for (const char* word : {"-C, --directory=DIR", "-o, --output=FILE", "--format=FORMAT", "--scratch=DIR", "--duplicates=FILE", "--preview", "--list", "--help",
                             "--version", "Exit status: 0 every bond converted", "bonds could not be read",
                             "2 usage error", "Example: "})
      EXPECT_NE(out.find(word), std::string::npos) << word;
    // Compares two truth values: --batch has to appear in conv5's help and has to be absent from
    // conv7's, where it is an unknown option.
    EXPECT_EQ(out.find("--batch") != std::string::npos, std::string(program) == "conv5");
  }
}

// The conversions a command line asks for: what each writes, where, and
// on which stream; the account's files are only read.
TEST_F(CommandLine, ConversionsWithoutTheScreens) {
  // result and written_to can name one file in two ways. The test reads result from its own
  // folder, while written_to is the name the program prints: with '-C sub -o ../b.asc' the file is
  // "b.asc" here but "../b.asc" in the summary.
  const struct {
    const char* program;
    Strings args;
    const char* result;      // the file that gets the lines ("" for standard output)
    std::string lines;
    const char* written_to;  // in the summary line
  } cases[] = {
      {"conv7", {"ROBIN"}, "convert.asc", kRobinLines, "convert.asc"},
      {"conv7", {"robin"}, "convert.asc", kRobinLines, "convert.asc"},
      {"conv5", {"--batch"}, "convert.asc", kPellinLines, "convert.asc"},
      {"conv7", {"-o", "robin.asc", "ROBIN"}, "robin.asc", kRobinLines, "robin.asc"},
      {"conv5", {"--batch", "--output=p.asc"}, "p.asc", kPellinLines, "p.asc"},
      {"conv7", {"-C", "sub", "BONDS"}, "sub/convert.asc",
       "Q12345        EE 50      03 92   \r\n", "convert.asc"},
      {"conv7", {"-C", "sub", "-o", "../b.asc", "BONDS"}, "b.asc",
       "Q12345        EE 50      03 92   \r\n", "../b.asc"},
      {"conv7", {"-o", "-", "ROBIN"}, "", kRobinLines, "standard output"},
      // The account as the path of its file, or with blanks after it.
      {"conv7", {"ROBIN.dat"}, "convert.asc", kRobinLines, "convert.asc"},
      {"conv7", {"ROBIN "}, "convert.asc", kRobinLines, "convert.asc"},
      {"conv7", {"sub/bonds.IDX"}, "sub/convert.asc", "Q12345        EE 50      03 92   \r\n", "convert.asc"},
      {"conv7", {"{dir}/sub/BONDS.dat"}, "sub/convert.asc", "Q12345        EE 50      03 92   \r\n",
       "convert.asc"},
      // -o is named from the folder the command was given in.
      {"conv7", {"-o", "b.asc", "sub/BONDS.dat"}, "b.asc", "Q12345        EE 50      03 92   \r\n",
       "{dir}/b.asc"},
      {"conv5", {"-o-", "--batch"}, "", kPellinLines, "standard output"},
  };
  for (const auto& c : cases) {
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    // Each row starts from a folder built anew. Otherwise a convert.asc left by the row before
    // could pass for this row's result, and the checks against kOlder would fail.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    SetUp();
    // Read after the rebuild and before the run, to be compared at the end of the row.
    const std::string dat = read("ROBIN.dat"), idx = read("ROBIN.idx");
    const std::string pdat = read("pellin.dat"), pidx = read("pellin.idx");
    // Unlike matches() above, this replaces "{dir}" only at the start of the string, which is
    // where the rows of this table have it.
    auto in_dir = [this](std::string s) {
      if (s.starts_with("{dir}")) s.replace(0, 5, dir_);
      return s;
    };
    Strings args;
    for (const std::string& a : c.args) args.push_back(in_dir(a));
    auto r = run_args(c.program, args);
    EXPECT_EQ(r.status.code, 0) << r.err;
    // The face value: the sum of the lines' values, in their series.
    long face = 0;
    // Keeps the series of the last line read; that will do because all lines of one account share
    // a series.
    std::string series;
    // Works out the total from the expected lines, not from the program's output. For kRobinLines
    // that is 100 + 50 + 1000 = 1150 in series EE, for kPellinLines 25 + 500 = 525 in series E.
    for (const std::string& l : lines_of(c.lines)) {
      std::istringstream fields(l);
      std::string serial, value;
      fields >> serial >> series >> value;
      face += std::stol(value);
    }
    // The bond count is the number of expected lines. Only kRobinLines has a serial on two lines,
    // so only its summary gains the clause about repeated serial numbers.
    const std::string summary = summary_line(c.program, static_cast<long>(lines_of(c.lines).size()),
                                             in_dir(c.written_to), face, series) +
                                (c.lines == kRobinLines
                                     ? "; serial numbers on more than one bond: C100200300\n"
                                     : "\n");
    const std::string& want_summary = summary;  // a lone bond: "1 bond"
    // The closing text names the file written unless it is the folder's
    // convert.asc.
    const std::string written = *c.result ? in_dir(c.written_to) : "";
    // The choice goes by the name the program prints, so a convert.asc in sub, reached through -C
    // or an account path, gets the usual closing text too.
    const std::string closing_and_summary =
        (written == "convert.asc" ? closing(c.program) : closing_elsewhere(closing(c.program), written)) +
        want_summary;
    // The bond lines decide where the messages go. With the lines in a file, the closing text and
    // summary are on standard output and standard error stays empty; with '-o -' the lines have
    // standard output to themselves and the messages move to standard error.
    if (*c.result) {
      EXPECT_EQ(read(c.result), c.lines);
      EXPECT_EQ(r.out, closing_and_summary);
      EXPECT_EQ(r.err, "");
      // Also true for "sub/convert.asc": converting into the subfolder must leave the convert.asc
      // of the outer folder as it was.
      if (std::string(c.result) != "convert.asc") {
        EXPECT_EQ(read("convert.asc"), kOlder);
      }
    } else {
      EXPECT_EQ(r.out, c.lines);
      EXPECT_EQ(r.err, closing_and_summary);
      EXPECT_EQ(read("convert.asc"), kOlder);
    }
    // Both accounts are compared on every row, so a run that touched the one it was not asked for
    // is caught as well.
    EXPECT_EQ(read("ROBIN.dat"), dat);
    EXPECT_EQ(read("ROBIN.idx"), idx);
    EXPECT_EQ(read("pellin.dat"), pdat);
    EXPECT_EQ(read("pellin.idx"), pidx);
  }
}

// The command line converts what the screens convert, and never reads
// standard input: its standard input here is a FIFO that never ends, so a
// read would hang until the timeout kills the run.
TEST_F(CommandLine, CommandLineRunEqualsTheInteractiveRun) {
  // The answers are what the screens read: a newline for the key prompt and, for conv7, the
  // account name. The conv7 rows type the name in the opposite case to the argument, so case must
  // not matter on either route.
  const struct {
    const char* program;
    Strings args;
    const char* answers;
  } cases[] = {
      {"conv7", {"ROBIN"}, "\nrobin\n"},
      {"conv7", {"robin"}, "\nROBIN\n"},
      {"conv5", {"--batch"}, "\n"},
  };
  // Lies beside the scratch folder, not in it, so the FIFO is not among the files the converters
  // find there. It is therefore removed by hand after the loop.
  const std::string fifo = dir_ + ".stdin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    auto interactive = run_args(c.program, {}, c.answers);
    ASSERT_EQ(interactive.status.code, 0) << interactive.err;
    const std::string asc = read("convert.asc");
    // Puts the old text back once the screens' result is saved in asc. Without this, a
    // command-line run that wrote nothing would still match.
    write("convert.asc", kOlder);
    // The shell takes the argument after the script, the FIFO, as $0 and the rest as "$@", the
    // program and its arguments. Opening with <> holds the FIFO for both reading and writing, so
    // on Linux the open does not wait for a writer and a read never meets end of file. A program
    // that reads is then killed after 20 seconds, and the status check fails.
    Strings argv{"/bin/sh", "-c", "exec /usr/bin/timeout -s KILL 20 \"$@\" <>\"$0\"", fifo,
                 kPaths.at(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The empty input goes to the shell alone; its redirection replaces standard input before the
    // converter starts.
    auto batch = pty_harness::run_piped(argv, "", dir_);
    EXPECT_EQ(batch.status.code, 0) << batch.err;
    EXPECT_EQ(read("convert.asc"), asc);
    // Two empty files would also be equal, so the comparison above counts only with this.
    EXPECT_FALSE(asc.empty());
    // The screens' run puts the summary on standard error; the command
    // line's are plain lines.
    EXPECT_EQ(batch.out, closing(c.program) + interactive.err);
  }
  ::unlink(fifo.c_str());
}

// -o takes the same care as convert.asc: a link there is not written
// through.
TEST_F(CommandLine, OutputFileIsReplacedSafely) {
  // The target does not exist. Writing through the link would create elsewhere.asc, and replacing
  // the link would change its entry from "link elsewhere.asc" to file contents; the snapshots
  // differ either way.
  ASSERT_EQ(::symlink("elsewhere.asc", path("link.asc").c_str()), 0);
  const Snapshot before = snapshot();
  auto r = run_args("conv7", {"-o", "link.asc", "ROBIN"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, "conv7: link.asc: cannot create: is a symbolic link; not written through\n");
  Snapshot after = snapshot();
  // The converter's work files may remain after a failed run and are not what is tested here, so
  // they are taken out before comparing. Erasing a name that is absent does nothing.
  for (const char* scratch : {"sort.dat", "sort.idx"}) after.erase(scratch);
  EXPECT_EQ(after, before);
  // A result in a folder that is not there: no temporary can be made beside it.
  for (const Strings& args : {Strings{"conv7", "-o", "nodir/r.asc", "ROBIN"}, Strings{"conv5", "--batch", "-o", "nodir/r.asc"}}) {
    SCOPED_TRACE(args[0]);
    // The first string is the program and the rest are its arguments, which lets one loop serve
    // both converters.
    r = run_args(args[0], Strings(args.begin() + 1, args.end()));
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, args[0] + ": nodir/r.asc: cannot create: No such file or directory\n");
    after = snapshot();
    // conv5 has work files of its own, psort.dat and psort.idx. The sort files of conv7 are listed
    // again because the earlier runs may have left them in the same folder.
    for (const char* scratch : {"sort.dat", "sort.idx", "psort.dat", "psort.idx"}) after.erase(scratch);
    EXPECT_EQ(after, before);
  }
  // A missing account through the command line: the plain line alone.
  r = run_args("conv7", {"-o", "-", "NOBODY"});
  EXPECT_EQ(r.status.code, 1);
  // With '-o -' standard output is kept for bond lines, so a run that converts nothing must leave
  // it empty and explain itself on standard error.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "conv7: NOBODY.dat: No such file or directory; accounts in this folder: ROBIN pellin; convert one "
                   "of them with its command:\n    conv7 ROBIN\n    conv7 pellin\n");
}

}  // namespace
}  // namespace convtest
