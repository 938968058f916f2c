// Damaged, cut, misnamed and wrong-version accounts, over both programs:
// every loss is said in a bond owner's words and ends with status 1, a file
// of the wrong version or a name that is not one account stops before
// anything is written, and no result goes over a user's file.  The
// account's files come out as they went in.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "convert/layout.h"
#include "convert/survey.h"
#include "platform/file.h"
#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Strings = std::vector<std::string>;

// The table's cases make their folders through these, so they are public.
class Loss : public ConvTest {
 public:
  using ConvTest::exists;
  using ConvTest::make_account;
  using ConvTest::make_bonds;
  using ConvTest::make_index;
  using ConvTest::path;
  using ConvTest::read;
  using ConvTest::size;
  using ConvTest::write;

  std::vector<mkbonds::Bond> bonds(int n) const {
    std::vector<mkbonds::Bond> v;
    for (int i = 0; i < n; ++i)
      v.push_back({"B" + std::to_string(1000 + i), "100", std::to_string(80 + i % 10),
                   std::to_string(1 + i % 12)});
    return v;
  }
  // Every file of the folder but the results and scratch files, with its
  // bytes.
  std::map<std::string, std::string> users_files(const Program& p) const {
    std::map<std::string, std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name == "convert.asc" || name == p.sort_dat || name == p.sort_idx) continue;
      s[name] = e.is_symlink() ? "link" : read(name);
    }
    return s;
  }
  void cut(const std::string& name, long bytes) {
    ASSERT_EQ(::truncate(path(name).c_str(), bytes), 0);
  }
  // p with extra options, then its operand: no screens, nothing read.
  pty_harness::PipedRun run_with(const Program& p, const Strings& options) {
    std::vector<std::string> argv{p.path};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(p.operand);
    return pty_harness::run_piped(argv, "", dir_);
  }
};

// What a case expects; every text has {dat}, {idx}, {prog} and {other}
// (the other version's program) put in for the program under test.
struct Case {
  const char* why;
  std::function<void(Loss&, const Program&)> make;
  Strings options;
  int status;
  const char* err;          // a part of standard error
  const char* said_first;   // what comes before the closing text, or null
  int lines;                // lines of convert.asc, or -1: the older one kept
};

std::string fill(std::string s, const Program& p) {
  const Program& other = p.layout == kConv7.layout ? kConv5 : kConv7;
  const std::map<std::string, std::string> words = {
      {"{dat}", p.dat},
      {"{idx}", p.idx},
      {"{acc}", std::string(p.dat).substr(0, std::strlen(p.dat) - 4)},
      {"{stem}", std::string(p.idx).substr(0, std::strlen(p.idx) - 4)},
      {"{prog}", p.name},
      {"{other}", other.name},
      {"{v}", p.layout == &convert::kBondRec ? "--v7" : "--v5"},
      {"{ov}", p.layout == &convert::kBondRec ? "5" : "7"}, {"{series}", p.layout->series}};
  for (const auto& [from, to] : words)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

TEST_F(Loss, EveryLossIsSaidAndNoneIsASuccess) {
  const int kLen7 = convert::kBondRec.length;
  const Case cases[] = {
      {"data file cut inside a record",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(10));
         t.cut(p.dat, 7 * p.layout->length + p.layout->length / 2);
       },
       {}, 1, "{prog}: 7 bonds written to convert.asc, face value 700 in series {series}; 3 bonds could not be read: {dat} is cut short\n",
       "3 bonds could not be read: {dat} is cut short.\n\n", 7},
      {"data file cut at a record's end",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(10));
         t.cut(p.dat, 6 * p.layout->length);
       },
       {}, 1, "{prog}: 6 bonds written to convert.asc, face value 600 in series {series}; 4 bonds could not be read: {dat} is cut short\n",
       "4 bonds could not be read: {dat} is cut short.\n\n", 6},
      {"data file ends inside a record no entry names",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         t.write(p.dat, t.read(p.dat) + "B10");
       },
       {}, 1, "{prog}: 3 bonds written to convert.asc, face value 300 in series {series}; {dat} is cut short: it ends inside a bond's record\n",
       "{dat} is cut short: it ends inside a bond's record.\n\n", 3},
      {"entry off a record boundary",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         t.make_index(p.idx, {{"B1000", 0}, {"B1001", p.layout->length + 1}, {"B1002", 2 * p.layout->length}});
       },
       {}, 1,
       "{prog}: 2 bonds written to convert.asc, face value 200 in series {series}; 1 bond could not be read: the index gives places in {dat} "
       "that hold no bond; {dat} holds 1 record that no entry of the index names: it may be a bond deleted in the old "
       "program; get the bonds back with these commands, one after the other (run any commands they print before the "
       "next; the damaged index is kept as {stem}-damaged.idx):\n"
       "    bptool recover {idx} -o {stem}-recovered.idx {v} --data {dat}\n"
       "    mv -n {idx} {stem}-damaged.idx\n    mv -n {stem}-recovered.idx {idx}\n",
       "1 bond could not be read: the index gives places in {dat} that hold no bond.\n\n", 2},
      // One of the two names another bond's record: that bond is lost.
      {"two entries name one record",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         t.make_index(p.idx, {{"B1000", 0}, {"B1001", 2 * p.layout->length}, {"B1002", 2 * p.layout->length}});
       },
       {}, 1,
       "{prog}: 2 bonds written to convert.asc, face value 200 in series {series}; 1 bond could not be read: the index "
       "gives two bonds the same place in {dat}, so a bond's own place is lost; {dat} holds 1 record that no entry of "
       "the index names: it may be a bond deleted in the old program; get the bonds back with these commands",
       "1 bond could not be read: the index gives two bonds the same place in {dat}, so a bond's own place is lost.\n\n",
       2},
      // Deleted bonds leave records behind: said, with how to look them
      // over, and no loss.
      {"records no entry names",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(5));
         t.make_index(p.idx, {{"B1000", 0}, {"B1003", 3 * p.layout->length}});
       },
       {}, 0,
       "{prog}: 2 bonds written to convert.asc, face value 200 in series {series}; {dat} holds 3 records that no entry "
       "of the index names: they may be bonds deleted in the old program, or bonds whose entries were lost; they are "
       "listed by:\n    bptool recover {idx} {v} --data {dat} --scan-data\n",
       nullptr, 2},
      {"the other version's file",
       [](Loss& t, const Program& p) {
         t.make_bonds(p.dat, p.idx, t.bonds(17), convert::other_version(*p.layout));
       },
       {}, 1, "{prog}: {dat} looks like a version-{ov} file: ", nullptr, -1},
      // 16 bonds of 17: one odd record does not hide the version.
      {"the other version's file with one record that is no bond",
       [](Loss& t, const Program& p) {
         const convert::Layout& o = convert::other_version(*p.layout);
         t.make_bonds(p.dat, p.idx, t.bonds(17), o);
         std::string d = t.read(p.dat);
         d[static_cast<std::size_t>(5 * o.length + o.month.offset)] = 'X';
         t.write(p.dat, d);
       },
       {}, 1, "{prog}: {dat} looks like a version-{ov} file: ", nullptr, -1},
      // 600 bytes are whole records of both versions: the fields tell.
      {"the other version's file of both lengths",
       [](Loss& t, const Program& p) {
         const convert::Layout& o = convert::other_version(*p.layout);
         t.make_bonds(p.dat, p.idx, t.bonds(600 / o.length), o);
       },
       {}, 1, "{prog}: {dat} looks like a version-{ov} file: ", nullptr, -1},
      {"index missing",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         ::unlink(t.path(p.idx).c_str());
       },
       {}, 1,
       "{prog}: {idx}: cannot open the index: No such file or directory; make it again from {dat} with this "
       "command:\n    bptool recover --data {dat} {v} -o {idx}\n",
       nullptr, -1},
      {"-o over another account's data file",
       [kLen7](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         t.make_bonds("NEW.dat", "NEW.idx", t.bonds(2), convert::kBondRec);
         ASSERT_EQ(t.size("NEW.dat"), 2 * kLen7);
       },
       {"-o", "NEW.dat"}, 1,
       "{prog}: NEW.dat: not written over: NEW.dat is a file of the account NEW; give -o a new name, such as robin.asc\n",
       nullptr, -1},
      {"-o over another case of an account's index",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         t.make_bonds("NEW.dat", "NEW.idx", t.bonds(2), convert::kBondRec);
       },
       {"-o", "new.IDX"}, 1,
       "{prog}: new.IDX: not written over: NEW.idx is a file of the account NEW; give -o a new name, such as robin.asc\n",
       nullptr, -1},
      {"-o over a .dat file of no account",
       [](Loss& t, const Program& p) {
         t.make_account(p, t.bonds(3));
         t.write("old.DAT", "someone's records");
       },
       {"-o", "old.DAT"}, 1,
       "{prog}: old.DAT: not written over: old.DAT is there, and a .dat or .idx file may be an "
       "account's; give -o a new name, such as robin.asc\n",
       nullptr, -1},
      // A result named .dat or .idx would be taken for an account's file.
      {"-o a .dat name that is not there",
       [](Loss& t, const Program& p) { t.make_account(p, t.bonds(3)); },
       {"-o", "new.dat"}, 1,
       "{prog}: new.dat: not written: a file named .dat or .idx would be taken for an account's file; give -o a new "
       "name, such as robin.asc\n",
       nullptr, -1},
      {"-o an .idx name that is not there",
       [](Loss& t, const Program& p) { t.make_account(p, t.bonds(3)); },
       {"-o", "sub.IDX"}, 1, "{prog}: sub.IDX: not written: a file named .dat or .idx", nullptr, -1},
      // The option named is the one given.
      {"--duplicates over the account's data file",
       [](Loss& t, const Program& p) { t.make_account(p, t.bonds(3)); },
       {"--duplicates={dat}"}, 1,
       "{prog}: {dat}: not written over: {dat} is a file of the account {acc}; give --duplicates a new name, such as "
       "duplicates.txt\n",
       nullptr, -1},
      // A --duplicates file that cannot be written stops the run before the
      // result is published: the older result stays.
      {"--duplicates in a folder that is not there",
       [](Loss& t, const Program& p) { t.make_account(p, t.bonds(3)); },
       {"--duplicates=nowhere/d.txt"}, 1, "{prog}: nowhere/d.txt: cannot create: ", nullptr, -1},
      {"-o a name that is no account's",
       [](Loss& t, const Program& p) { t.make_account(p, t.bonds(3)); },
       {"-o", "mine.asc"}, 0, "{prog}: 3 bonds written to mine.asc, face value 300 in series {series}\n", nullptr, -1},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.why);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      c.make(*this, p);
      write("convert.asc", "older result\r\n");
      const auto before = users_files(p);
      Strings options;
      for (const std::string& o : c.options) options.push_back(fill(o, p));
      auto r = run_with(p, options);
      EXPECT_EQ(r.status.code, c.status) << r.err;
      const std::string err = fill(c.err, p);
      // Without the screens the summary follows the closing text on
      // standard output; stops go to standard error.
      const std::string& said = c.said_first ? r.out : c.status == 0 ? r.out : r.err;
      EXPECT_NE(said.find(err), std::string::npos) << said;
      if (c.said_first) {
        EXPECT_EQ(r.out.rfind(fill(c.said_first, p) + *p.closing, 0), 0u) << r.out;
      } else if (c.status != 0) {
        EXPECT_EQ(r.out.find("KAVLOAD"), std::string::npos) << r.out;
        EXPECT_FALSE(exists(p.sort_dat));
      }
      if (c.lines < 0) {
        EXPECT_EQ(read("convert.asc"), "older result\r\n");
      } else {
        EXPECT_EQ(lines_of(read("convert.asc")).size(), static_cast<std::size_t>(c.lines));
      }
      auto after = users_files(p);
      if (c.status == 0) after.erase("mine.asc");
      EXPECT_EQ(after, before);
    }
  }
}

// Two accounts whose names differ only in case: naming either one is
// refused with both names, nothing is guessed and nothing written; --list
// shows both.
TEST_F(Loss, NamesThatDifferOnlyInCase) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::string lower = p.account, upper = p.account;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    make_bonds(upper + ".dat", upper + ".idx", bonds(3), *p.layout);
    make_bonds(lower + ".dat", lower + ".idx", bonds(5), *p.layout);
    write("convert.asc", "older result\r\n");
    // The index's twin alone (its data file gone) is refused as well.
    {
      std::filesystem::create_directory(dir_ + "/twin");
      for (const std::string& n : {lower + ".dat", lower + ".idx", upper + ".idx"})
        std::filesystem::copy_file(path(n), dir_ + "/twin/" + n);
      auto r = pty_harness::run_piped({p.path, p.operand}, "", dir_ + "/twin");
      EXPECT_EQ(r.status.code, 1) << r.err;
      EXPECT_EQ(r.err.rfind(std::string(p.name) + ": " + upper + ".idx and " + lower +
                                ".idx: these names differ only in case, ", 0), 0u) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/twin/convert.asc"));
      std::filesystem::remove_all(dir_ + "/twin");
    }
    const auto before = users_files(p);
    for (const std::string& input : {std::string(p.answers), std::string("\n") + upper + "\n"}) {
      auto r = run(p.path, input);
      EXPECT_EQ(r.status.code, 1);
      // conv5 takes no name: the way out is a folder of its own for one.
      const std::string way = p.layout == kConv7.layout
                                  ? "so the account named is not known; rename one of them and give its new name "
                                    "(nothing was converted)\n"
                                  : "and conv5 cannot tell which is meant (nothing was converted); move one of "
                                    "them, with its index, into a folder of its own and convert it there, with these "
                                    "commands (then run conv5 here for the other):\n    mkdir other-pellin\n"
                                    "    mv -n pellin.idx other-pellin\n    mv -n pellin.dat other-pellin\n"
                                    "    conv5 -C other-pellin\n";
      EXPECT_EQ(r.err, std::string(p.name) + ": " + upper + ".dat and " + lower +
                           ".dat: these names differ only in case, " + way);
      EXPECT_EQ(read("convert.asc"), "older result\r\n");
      EXPECT_EQ(users_files(p), before);
    }
    auto r = pty_harness::run_piped({p.path, "--list"}, "", dir_);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_NE(r.out.find(upper + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(lower + " "), std::string::npos) << r.out;
  }
}

// --list: the version of each account and, where they differ, the records
// its data file holds beside the bonds its index names.
TEST_F(Loss, ListShowsVersionsAndRecordsBesideBonds) {
  make_bonds("ROBIN.dat", "ROBIN.idx", bonds(4), convert::kBondRec);
  make_bonds("CUT.dat", "CUT.idx", bonds(5), convert::kBondRec);
  cut("CUT.dat", 3 * 24 + 5);
  make_bonds("MORE.dat", "MORE.idx", bonds(2), convert::kBondRec);
  write("MORE.dat", read("MORE.dat") + read("MORE.dat"));
  make_bonds("pellin.dat", "pellin.idx", bonds(3), convert::kBondRec5);
  auto r = pty_harness::run_piped({kConv7.path, "--list"}, "", dir_);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out,
            "CUT      5 bonds, version 7; CUT.dat holds 3 records and is cut short inside another\n"
            "MORE     2 bonds, version 7; MORE.dat holds 4 records\n"
            "ROBIN    4 bonds, version 7\n"
            "pellin   3 bonds, version 5: convert it with conv5\n");
  r = pty_harness::run_piped({kConv5.path, "--list"}, "", dir_);
  EXPECT_EQ(r.out, "pellin   3 bonds, version 5\n");
}

// Whether a data file holds bonds at all, by its bytes: the page offers
// nothing from a file that holds none.
TEST_F(Loss, SurveySaysWhetherAFileHoldsBonds) {
  make_bonds("ROBIN.dat", "ROBIN.idx", bonds(40), convert::kBondRec);
  make_bonds("pellin.dat", "pellin.idx", bonds(40), convert::kBondRec5);
  std::string noise;
  for (unsigned x = 12345; noise.size() < 24 * 1000;) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  write("NOISE.dat", noise);
  write("PIC.dat", "\x89PNG\r\n\x1a\n" + std::string(24 * 50 - 8, '\0'));
  write("EMPTY.dat", "");
  const struct {
    const char* file;
    bool holds, other;
  } cases[] = {
      {"ROBIN.dat", true, false}, {"pellin.dat", true, true}, {"NOISE.dat", false, false},
      {"PIC.dat", false, false},  {"EMPTY.dat", false, false},
  };
  for (const auto& c : cases) {
    const int fd = platform::open_file(path(c.file).c_str(), platform::kRead);
    ASSERT_GE(fd, 0) << c.file;
    const convert::DataSurvey survey = convert::survey_data(fd, convert::kBondRec);
    platform::close_file(fd);
    EXPECT_EQ(convert::holds_bonds(survey), c.holds) << c.file << " " << survey.bond_share;
    EXPECT_EQ(survey.other, c.other) << c.file;
  }
}

}  // namespace
}  // namespace convtest
