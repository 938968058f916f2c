// The convert.asc line, the sort key and the field text rule, on records
// built byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "convert/layout.h"
#include "convert/line.h"
#include "convert/record.h"
#include "tools/mkbonds/bonds.h"

namespace {

using convert::kBondRec;
using convert::kBondRec5;
using convert::Layout;

// Packs the bond into a record and formats that record in one step, so the tests below compare
// against what the packer really lays down. The record starts as zeros, so any byte the packer
// leaves alone reads as NUL, and the returned length bounds the string because the line is not
// taken to end in NUL.
std::string line_for(const mkbonds::Bond& b, const Layout& l) {
  unsigned char rec[convert::kMaxRecord] = {};
  mkbonds::pack(b, l, rec);
  char out[convert::kMaxLine];
  return std::string(out, convert::format_line(rec, l, out));
}

// "·" in the expected lines stands for a blank; every line ends in CR LF.
std::string blanks(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The dot is two bytes in UTF-8, so two are compared and the second is skipped; without the
    // skip a stray byte would follow each blank.
    if (s.compare(i, 2, "\u00b7") == 0) {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out + "\r\n";
}

struct LineCase {
  const char* name;
  const Layout* layout;
  mkbonds::Bond bond;
  const char* line;
};

// The serial is padded to 14 columns, the value to 8, the month to 2 and the year to 5. A month
// gets a leading zero unless it is exactly 10, 11 or 12, so "5" gives "05", "05" gives "005" and
// moves the year one column right, and an empty month gives a lone "0".
TEST(ConvertLine, WorkedExamplesAndMonthRules) {
  const LineCase cases[] = {
      {"v7 one-digit month", &kBondRec, {"C100200300", "100", "89", "5"},
       "C100200300····EE·100·····05·89···"},
      {"v7 month 11 unchanged", &kBondRec, {"D400500600", "1000", "91", "11"},
       "D400500600····EE·1000····11·91···"},
      {"v7 empty month", &kBondRec, {"Q12345", "50", "92", ""},
       "Q12345········EE·50······0··92···"},
      {"v5 one-digit month", &kBondRec5, {"K123456789E", "25", "75", "7"},
       "K123456789E···E·25······07·75···"},
      {"v5 12-char serial, month 12", &kBondRec5, {"L987654321XY", "500", "79", "12"},
       "L987654321XY··E·500·····12·79···"},
      {"month 10 unchanged", &kBondRec, {"A", "25", "90", "10"},
       "A·············EE·25······10·90···"},
      {"month 1 gets a zero", &kBondRec, {"A", "25", "90", "1"},
       "A·············EE·25······01·90···"},
      {"two-digit month other than 10-12 gets a zero and pushes",
       &kBondRec, {"A", "25", "90", "05"}, "A·············EE·25······005·90···"},
      {"six-character value leaves one padding blank", &kBondRec,
       {"A", "100000", "90", "3"}, "A·············EE·100000··03·90···"},
      {"empty fields still padded", &kBondRec, {"", "", "", ""},
       "··············EE·········0·······"},
  };
  for (const LineCase& c : cases)
    EXPECT_EQ(line_for(c.bond, *c.layout), blanks(c.line)) << c.name;
}

// Spelled out in hex so the check does not lean on blanks(). The 35 bytes are 14 + 2 + 1 + 8 + 2 +
// 1 + 5 and CR LF; version 5 has one E instead of two, hence 34.
TEST(ConvertLine, FirstExampleByteForByte) {
  const unsigned char want[] = {0x43, 0x31, 0x30, 0x30, 0x32, 0x30, 0x30, 0x33, 0x30,
                                0x30, 0x20, 0x20, 0x20, 0x20, 0x45, 0x45, 0x20, 0x31,
                                0x30, 0x30, 0x20, 0x20, 0x20, 0x20, 0x20, 0x30, 0x35,
                                0x20, 0x38, 0x39, 0x20, 0x20, 0x20, 0x0D, 0x0A};
  std::string got = line_for({"C100200300", "100", "89", "5"}, kBondRec);
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(want), sizeof want));
  EXPECT_EQ(got.size(), 35u);
  EXPECT_EQ(line_for({"K123456789E", "25", "75", "7"}, kBondRec5).size(), 34u);
}

// Fields that fill their whole width (no NUL) are taken whole and never
// cut; the fields after them are not read into.
TEST(ConvertLine, FieldsWithoutNulOverflowAndPush) {
  unsigned char rec[convert::kMaxRecord];
  // In record order, year before month: 12 + 6 + 3 + 3 bytes. The line prints the month first, so
  // "789" comes out as "0789" ahead of "XYZ".
  std::string bytes = "ABCDEFGHIJKL" "123456" "XYZ" "789";  // 24 bytes, no NUL
  bytes.copy(reinterpret_cast<char*>(rec), bytes.size());
  rec[24] = 'Q';  // past the record: must not show
  char out[convert::kMaxLine];
  std::string got(out, convert::format_line(rec, kBondRec, out));
  EXPECT_EQ(got, blanks("ABCDEFGHIJKL··EE·123456··0789·XYZ··"));

  bytes = "ABCDEFGHIJKLM" "123456" "XYZ" "10";  // v5: serial 13 fills the column
  bytes.copy(reinterpret_cast<char*>(rec), bytes.size());
  // This byte is the last of the version 5 month field; left as 'Q', the month would read "10Q"
  // and gain a zero.
  rec[24] = 0;
  got.assign(out, convert::format_line(rec, kBondRec5, out));
  EXPECT_EQ(got, blanks("ABCDEFGHIJKLM·E·123456··10·XYZ··"));
}

// The braces give offset and width. The middle case has no NUL and must stop at the width; the
// last starts on a NUL, so the letters after it don't count.
TEST(ConvertRecord, TextEndsAtFirstNulOrFieldEnd) {
  const unsigned char rec[] = {'A', 'B', 0, 'C', 'D', 'E'};
  EXPECT_EQ(convert::field_text(rec, {0, 6}), "AB");
  EXPECT_EQ(convert::field_text(rec, {3, 3}), "CDE");
  EXPECT_EQ(convert::field_text(rec, {2, 4}), "");
}

// The key is year then month, with 10, 11 and 12 turned into A, B and C so that they sort after 9
// as single characters: "915" comes before "91A". Letters are raised to upper case, and an empty
// month leaves the year alone.
TEST(ConvertRecord, SortKey) {
  const struct {
    mkbonds::Bond bond;
    const char* key;
  } cases[] = {
      {{"S", "25", "91", "5"}, "915"},  {{"S", "25", "91", "10"}, "91A"},
      {{"S", "25", "91", "11"}, "91B"}, {{"S", "25", "91", "12"}, "91C"},
      {{"S", "25", "65", "7"}, "657"},  {{"S", "25", "9x", "1"}, "9X1"},
      {{"S", "25", "92", ""}, "92"},    {{"S", "25", "92", "ab"}, "92AB"},
  };
  for (const auto& c : cases)
    for (const Layout* l : {&kBondRec, &kBondRec5}) {
      unsigned char rec[convert::kMaxRecord] = {};
      mkbonds::pack(c.bond, *l, rec);
      char key[8];
      EXPECT_EQ(convert::sort_key(rec, *l, key), std::string(c.key).size());
      EXPECT_STREQ(key, c.key) << c.bond.year << "/" << c.bond.month;
    }
}

}  // namespace
