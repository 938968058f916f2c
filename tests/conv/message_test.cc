// Texts from files, folders and users as the messages show them: control
// bytes escaped and long texts cut (one function, convert::shown), names
// in advice quoted for the shell; and the programs' messages that show
// such texts, each checked for a raw control byte.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/advice.h"
#include "convert/message.h"
#include "convert/messages.h"
#include "tests/btree/util.h"
#include "tests/conv/conv_util.h"
#include "program/name.h"

namespace convtest {
namespace {

TEST(Shown, ControlBytesAreEscapedAndLongTextsCut) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ROBIN.dat", "ROBIN.dat"},
      {"A\x1b[2JB", "A\\x1b[2JB"},
      {std::string("N\0L", 3), "N\\x00L"},
      {"tab\tnl\ncr\rdel\x7f", "tab\\x09nl\\x0acr\\x0ddel\\x7f"},
      // U+009B, the one-character CSI, in UTF-8; U+00E9 stays.
      {"\xc2\x9b" "31m caf\xc3\xa9", "\\xc2\\x9b" "31m caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert::shown(c.in), c.out);
  EXPECT_EQ(convert::shown(std::string(50000000, 'S')), std::string(200, 'S') + "... (50000000 bytes)");
  // Cut on a character's edge, never inside one.
  EXPECT_EQ(convert::shown(std::string(199, 'a') + "\xc3\xa9" "zz"), std::string(199, 'a') + "... (203 bytes)");
}

// Over the whole range: every C0 byte and DEL, and every C1 control in its
// UTF-8 form (U+0080 to U+009F), as \xNN (lower-case hex) wherever it
// stands; every other ASCII byte and the characters right after the C1
// block (U+00A0 on) as they are.  A control at the last byte kept is
// escaped; a C1 pair the cut would split is left out whole.
TEST(Shown, EveryControlAndNothingElseIsEscapedOverTheWholeRange) {
  auto hex = [](int b) {
    char s[8];
    std::snprintf(s, sizeof s, "\\x%02x", b);
    return std::string(s);
  };
  for (int b = 0; b < 0x80; ++b) {
    SCOPED_TRACE(b);
    const std::string c(1, static_cast<char>(b));
    const std::string want = b < 0x20 || b == 0x7f ? hex(b) : c;
    EXPECT_EQ(convert::shown(c), want);
    EXPECT_EQ(convert::shown("a" + c + "z"), "a" + want + "z");
    EXPECT_EQ(convert::shown(c + c), want + want);
  }
  for (int b = 0x80; b < 0xc0; ++b) {
    SCOPED_TRACE(b);
    const std::string c = std::string("\xc2") + static_cast<char>(b);
    const std::string want = b < 0xa0 ? hex(0xc2) + hex(b) : c;
    EXPECT_EQ(convert::shown("a" + c + "z"), "a" + want + "z");
    EXPECT_EQ(convert::shown(c), want);
  }
  const std::string kept(199, 'a');
  EXPECT_EQ(convert::shown(kept + "\x1b"), kept + "\\x1b");
  EXPECT_EQ(convert::shown(kept + "\x1b" "z"), kept + "\\x1b... (201 bytes)");
  EXPECT_EQ(convert::shown(kept + "\xc2\x9b" "z"), kept + "... (202 bytes)");
  EXPECT_EQ(convert::shown(std::string(198, 'a') + "\xc2\x9b" "z"), std::string(198, 'a') + "\\xc2\\x9b... (201 bytes)");
}

// The table of messages: a page form speaks to an owner in a browser
// (no program, option or command, nor the index checker's words about
// blocks and byte positions; one paragraph), every row has a key of its
// own, and a value is put in once (a name in a value stays as it is).
TEST(Messages, PageFormsNameNoProgramOrCommandAndValuesGoInOnce) {
  std::set<std::string> keys;
  for (const convert::MessageRow& row : convert::message_rows()) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    const std::string page = row.page;
    EXPECT_FALSE(page.empty()) << row.key;
    for (const char* word : {"conv7", "conv5", "bptool", "bondconv", "--", " -o", "mv ", "cp ", "\n", "{problem}", "{place}"})
      EXPECT_EQ(page.find(word), std::string::npos) << row.key << " has " << word << ": " << page;
  }
  EXPECT_EQ(convert::filled("{a} and {b}", {{"b", "{a}"}, {"a", "A"}}), "A and {a}");
  EXPECT_EQ(convert::page_form(convert::Msg::kFileChanged, {{"file", "ROBIN.dat"}}),
            "ROBIN.dat changed after you chose it: choose the files again.");
}

// The page hears a row's page form once, not its terminal form; a note of
// no row reaches it as its words alone, without the program's name and
// the commands after them.  The terminal gets its form unchanged.
TEST(Messages, ThePageHearsThePageFormAndTheTerminalItsOwn) {
  static std::vector<std::pair<std::string, std::string>> heard;
  heard.clear();
  program::set_name("conv7");
  convert::set_page_listener([](const char* key, const std::string& text) { heard.emplace_back(key, text); });
  testing::internal::CaptureStderr();
  convert::say(convert::Msg::kDataMissing, nullptr, {{"data", "ROBIN.dat"}, {"index", "ROBIN.idx"}, {"error", "gone"}});
  convert::note("ROBIN.idx", "it is cut; make it again with this command:%s",
                convert::command_lines({{"bptool", "recover"}}).c_str());
  const std::string terminal = testing::internal::GetCapturedStderr();
  convert::set_page_listener(nullptr);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].first, "data-missing");
  EXPECT_EQ(heard[0].second, "ROBIN.idx has no data file beside it: add ROBIN.dat too (you can give it now: it is "
                             "added to the files given).");
  EXPECT_EQ(heard[1].first, "");
  EXPECT_EQ(heard[1].second, "ROBIN.idx: it is cut; make it again with this command:");
  EXPECT_EQ(terminal.substr(0, terminal.find('\n')), "conv7: ROBIN.dat: gone");
}

TEST(ShellWord, NamesComeBackAsOneWord) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ROBIN.idx", "ROBIN.idx"},
      {"old/R-1_x.idx", "old/R-1_x.idx"},
      {"$(id).idx", "\\$\\(id\\).idx"},
      {"my bonds.idx", "my\\ bonds.idx"},
      {"it's;rm", "it\\'s\\;rm"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert::shell_word(c.in), c.out);
}

class ShownInMessages : public ConvTest {};

bool raw_control(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) return true;
  return false;
}

// Serials in the summary, names in --list and in the "no account" line,
// the account's names in the repair advice.
TEST_F(ShownInMessages, EveryMessageThatShowsATextFromAFileEscapesIt) {
  const std::string esc = "\x1b[2J";
  // Two bonds of one serial that holds an escape sequence.
  make_account(kConv7, {{"A" + esc, "50", "90", "1"}, {"A" + esc, "50", "90", "2"}});
  auto r = pty_harness::run_piped({CONV7_PATH, "ROBIN"}, "", dir_);
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_NE(r.out.find("serial numbers on more than one bond: A\\x1b[2J"), std::string::npos) << r.out;
  EXPECT_FALSE(raw_control(r.out));

  // An account whose name holds one, listed and named in the no-account line.
  make_bonds("E" + esc + ".dat", "E" + esc + ".idx", {{"B1", "50", "90", "1"}}, convert::kBondRec);
  r = pty_harness::run_piped({CONV7_PATH, "--list"}, "", dir_);
  EXPECT_NE(r.out.find("E\\x1b[2J 1 bond"), std::string::npos) << r.out;
  EXPECT_FALSE(raw_control(r.out));
  r = pty_harness::run_piped({CONV7_PATH, "NO\x07NE"}, "", dir_);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_NE(r.err.find("NO\\x07NE.dat: No such file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" E\\x1b[2J"), std::string::npos) << r.err;
  EXPECT_FALSE(raw_control(r.err));

  // A damaged index of an account whose name the shell would expand: the
  // advice gives the names as the shell reads them back.
  make_bonds("A$(X).dat", "A$(X).idx", {{"C1", "50", "90", "1"}}, convert::kBondRec);
  std::vector<unsigned char> idx = testutil::read_file(path("A$(X).idx"));
  idx.resize(1030);
  idx[5] = 0x40;  // bend past the entry area
  testutil::write_file(path("A$(X).idx"), idx);
  r = pty_harness::run_piped({CONV7_PATH, "A$(X)"}, "", dir_);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_NE(r.err.find("\n    bptool recover A\\$\\(X\\).idx -o A\\$\\(X\\)-recovered.idx --v7 --data A\\$\\(X\\).dat\n"),
            std::string::npos)
      << r.err;

  // mkbonds: a field with an escape, and one far too long to echo whole.
  r = pty_harness::run_piped({MKBONDS_PATH, "v7", "M"}, "A" + esc + ",1,89,3\n", dir_);
  EXPECT_NE(r.err.find("serial \"A\\x1b[2J\" holds a control character"), std::string::npos) << r.err;
  r = pty_harness::run_piped({MKBONDS_PATH, "v7", "M"}, std::string(60000, 'S') + ",1,89,3\n", dir_);
  EXPECT_NE(r.err.find("... (60000 bytes)\" is longer than 11 characters"), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 400u);
}

// mkbonds at a terminal says what to type and how to end; an end typed
// before any bond makes no empty account.
TEST_F(ShownInMessages, MkbondsAtATerminalSaysWhatToTypeAndAnEmptyEndMakesNothing) {
  pty_harness::Options o;
  o.cwd = dir_;
  {
    pty_harness::Session s({MKBONDS_PATH, "v7", "X"}, o);
    const std::string told =
        "mkbonds: type one bond a line as serial,value,year,month, then Ctrl-D on a line of its own (to read a "
        "file instead: mkbonds v7 X < FILE.csv)";
    ASSERT_TRUE(s.wait_until([&] { return s.output().find(told) != std::string::npos; })) << s.output();
    s.send("\x04");
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status().code, 1);
    EXPECT_NE(s.output().find("mkbonds: no bond was typed; nothing was made"), std::string::npos) << s.output();
  }
  EXPECT_FALSE(exists("X.dat") || exists("X.idx"));
  pty_harness::Session s({MKBONDS_PATH, "v7", "X"}, o);
  ASSERT_TRUE(s.wait_until([&] { return s.output().find("Ctrl-D") != std::string::npos; }));
  s.send("A1,50,90,3\r\x04");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status().code, 0) << s.output();
  EXPECT_EQ(size("X.dat"), 24);
}

}  // namespace
}  // namespace convtest
