// The account prompt's line editor on its own, as a table of key presses
// and what the field holds after them: its text, where the cursor stands
// and what the last key did.  The cases sit at the edges a whole screen
// hides (a key that does one cell too much or too little often leaves the
// same screen): at the width, at position 0 with text after the cursor,
// Ctrl-W over blanks and words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winkit/field.h"

namespace {

using winkit::Field;
using winkit::FieldEvent;
using winkit::Key;

// One key press: the decoded key and the bytes it came as.
struct Press {
  Key key;
  std::string bytes;
};

// Keys written as text: a character stands for itself; <name> is an
// editing key.
std::vector<Press> presses(const std::string& typed) {
  struct Named {
    const char* name;
    Key key;
  };
  static const Named kNamed[] = {
      {"Left", {0, 75}},  {"Right", {0, 77}}, {"Home", {0, 71}}, {"End", {0, 79}},
      {"Del", {0, 83}},   {"Up", {0, 72}},    {"F1", {0, 59}},   {"BS", {8, 0}},
      {"^A", {1, 0}},     {"^C", {3, 0}},     {"^D", {4, 0}},    {"^E", {5, 0}},
      {"^U", {21, 0}},    {"^W", {23, 0}},    {"Tab", {9, 0}},   {"Enter", {13, 0}},
      {"LF", {10, 0}},    {"Esc", {27, 0}},   {"DEL", {0x7F, 0}},
  };
  std::vector<Press> out;
  for (std::size_t i = 0; i < typed.size();) {
    if (typed[i] == '<') {
      const std::size_t end = typed.find('>', i);
      const std::string name = typed.substr(i + 1, end - i - 1);
      bool found = false;
      for (const Named& n : kNamed)
        if (name == n.name) {
          out.push_back({n.key, std::string(1, static_cast<char>(n.key.code))});
          found = true;
        }
      EXPECT_TRUE(found) << name;
      i = end + 1;
      continue;
    }
    out.push_back({{static_cast<unsigned char>(typed[i]), 0}, std::string(1, typed[i])});
    ++i;
  }
  return out;
}

struct FieldCase {
  const char* keys;
  std::string text;
  std::size_t cursor;
  FieldEvent last;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << '"' << c.keys << '"'; }

class FieldKeys : public ::testing::TestWithParam<FieldCase> {};

// A field of five cells.
TEST_P(FieldKeys, TextAndCursorAfterTheKeys) {
  const FieldCase& c = GetParam();
  Field f(5);
  FieldEvent last = FieldEvent::kIgnored;
  for (const Press& p : presses(c.keys)) last = f.press(p.key, p.bytes);
  EXPECT_EQ(f.text(99), c.text);
  EXPECT_EQ(f.size(), c.text.size());
  EXPECT_EQ(f.cursor(), c.cursor);
  EXPECT_EQ(last, c.last);
  for (std::size_t i = 0; i < f.size(); ++i)
    EXPECT_EQ(f.shown(i), static_cast<unsigned char>(c.text[i])) << i;
}

constexpr auto kEdited = FieldEvent::kEdited, kFull = FieldEvent::kFull,
               kIgnored = FieldEvent::kIgnored, kEnter = FieldEvent::kEnter,
               kCancel = FieldEvent::kCancel, kInterrupt = FieldEvent::kInterrupt;

INSTANTIATE_TEST_SUITE_P(
    Edges, FieldKeys,
    ::testing::Values(
        // The width: the fifth character fits, the sixth does not, wherever
        // the cursor stands; a cell freed takes one again.
        FieldCase{"abcd", "abcd", 4, kEdited}, FieldCase{"abcde", "abcde", 5, kEdited},
        FieldCase{"abcdef", "abcde", 5, kFull}, FieldCase{"abcde<Home>x", "abcde", 0, kFull},
        FieldCase{"abcde<Left><Left>x", "abcde", 3, kFull},
        FieldCase{"abcde<BS>f", "abcdf", 5, kEdited},
        FieldCase{"abcde<Home><Del>z", "zbcde", 1, kEdited},
        // Position 0 with text after the cursor: inserted before it, and
        // nothing before it to erase.
        FieldCase{"abcd<Home>x", "xabcd", 1, kEdited}, FieldCase{"ab<Home>xyz", "xyzab", 3, kEdited},
        FieldCase{"abc<Home><BS>", "abc", 0, kEdited}, FieldCase{"abc<Home><Left>", "abc", 0, kEdited},
        FieldCase{"abc<Home><Del>", "bc", 0, kEdited}, FieldCase{"abc<Home><^D>", "bc", 0, kEdited},
        FieldCase{"abc<Home><^W>", "abc", 0, kEdited}, FieldCase{"abc<Home><Right>", "abc", 1, kEdited},
        FieldCase{"a<Left>x", "xa", 1, kEdited},
        // The end: nothing under the cursor to erase, nowhere further right.
        FieldCase{"abc<Del>", "abc", 3, kEdited}, FieldCase{"abc<^D>", "abc", 3, kEdited},
        FieldCase{"abc<Right>", "abc", 3, kEdited}, FieldCase{"abc<BS>", "ab", 2, kEdited},
        FieldCase{"abc<Left><Right>", "abc", 3, kEdited},
        FieldCase{"abc<Home><Right><Right><Right><Right>", "abc", 3, kEdited},
        FieldCase{"abc<Left><Left>x", "axbc", 2, kEdited}, FieldCase{"abc<Left><BS>", "ac", 1, kEdited},
        FieldCase{"abc<Left><Del>", "ab", 2, kEdited}, FieldCase{"abc<^A><^E>", "abc", 3, kEdited},
        FieldCase{"abc<End><^A>", "abc", 0, kEdited},
        // An empty field: the cursor stays at 0; Ctrl-D gives up.
        FieldCase{"<Left>", "", 0, kEdited}, FieldCase{"<Right>", "", 0, kEdited},
        FieldCase{"<BS>", "", 0, kEdited}, FieldCase{"<Del>", "", 0, kEdited},
        FieldCase{"<^W>", "", 0, kEdited}, FieldCase{"<^D>", "", 0, kCancel},
        FieldCase{"a<BS><^D>", "", 0, kCancel},
        // Ctrl-W: the blanks before the cursor, then the word before them;
        // a blank before that word stays, and so does what follows the cursor.
        FieldCase{"ab cd<^W>", "ab ", 3, kEdited}, FieldCase{"a cd <^W>", "a ", 2, kEdited},
        FieldCase{"ab   <^W>", "", 0, kEdited}, FieldCase{"   <^W>", "", 0, kEdited},
        FieldCase{"ab cd<Left><^W>", "ab d", 3, kEdited},
        FieldCase{"ab cd<Left><Left><^W>", "cd", 0, kEdited},
        FieldCase{"a b c<^W><^W>", "a ", 2, kEdited},
        // Ctrl-U: the whole name, wherever the cursor is.
        FieldCase{"abc<Left><^U>", "", 0, kEdited}, FieldCase{"abc<Home><^U>x", "x", 1, kEdited},
        // Keys that do not edit leave the field as it was.
        FieldCase{"ab<Left><Up>", "ab", 1, kIgnored}, FieldCase{"ab<F1>", "ab", 2, kIgnored},
        FieldCase{"ab<Tab>", "ab", 2, kIgnored}, FieldCase{"ab<DEL>", "ab", 2, kIgnored},
        FieldCase{"ab<Enter>", "ab", 2, kEnter}, FieldCase{"ab<Left><LF>", "ab", 1, kEnter},
        FieldCase{"ab<Esc>", "ab", 2, kCancel}, FieldCase{"ab<^C>", "ab", 2, kInterrupt}));

// What the field keeps of a character is the bytes it came as, shown by
// its code-page-437 code; text() gives whole characters.
TEST(Field, KeepsEachCharactersBytesAndCutsAtWholeCharacters) {
  Field f(4);
  EXPECT_EQ(f.press({0x82, 0}, "\xC3\xA9"), FieldEvent::kEdited);  // é
  EXPECT_EQ(f.press({'x', 0}, "x"), FieldEvent::kEdited);
  EXPECT_EQ(f.press({0x81, 0}, "\x81"), FieldEvent::kEdited);  // one byte outside UTF-8
  EXPECT_EQ(f.press({'y', 0}, ""), FieldEvent::kIgnored);      // no bytes: not kept
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f.shown(0), 0x82);
  EXPECT_EQ(f.text(99), "\xC3\xA9x\x81");
  EXPECT_EQ(f.text(2), "\xC3\xA9x");
  EXPECT_EQ(f.text(0), "");
  EXPECT_EQ(f.press({0, 71}, ""), FieldEvent::kEdited);  // Home
  EXPECT_EQ(f.press({0, 83}, ""), FieldEvent::kEdited);  // Delete takes both bytes of é
  EXPECT_EQ(f.text(99), "x\x81");
  // A field with no cell takes nothing.
  Field none(0);
  EXPECT_EQ(none.press({'a', 0}, "a"), FieldEvent::kFull);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
