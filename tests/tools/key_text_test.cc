/*
 * Pins down the text form of index keys and record numbers, and the building of a btree::ENTRY
 * from them. Keys are checked in both directions, and the decoder accepts more spellings than the
 * encoder writes. Turning a token into an entry is stricter than decoding it, since some keys that
 * decode cannot be stored.
 */
#include "tools/bptool/key_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using bptool::decode_key;
using bptool::encode_key;

struct Pair {
  std::string key, token;
};

TEST(KeyText, EncodesAndDecodesEachClassOfByte) {
  const Pair cases[] = {
      {"", "\"\""},
      {"abc", "abc"},
      {"!~", "!~"},                       // ends of the range standing as themselves
      {" ", "\\x20"},
      {"\"", "\\x22"},
      {"\\", "\\x5c"},
      {"a b", "a\\x20b"},
      {std::string(1, '\x01'), "\\x01"},
      {"\t\n\r", "\\x09\\x0a\\x0d"},
      {"\x7f", "\\x7f"},
      {"\x80\xe9\xff", "\\x80\\xe9\\xff"},  // lower-case hex digits
      {"\"\"", "\\x22\\x22"},              // two quotes are not the empty key
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(encode_key(c.key), c.token) << c.token;
    std::string why;
    EXPECT_EQ(decode_key(c.token, &why), c.key) << c.token << ": " << why;
  }
}

TEST(KeyText, EveryByteRoundTripsAndTokensHoldNoSeparator) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string token = encode_key(all);
  // The quote is in the set too, so no other key's token can be mistaken for the empty key's.
  EXPECT_EQ(token.find_first_of(" \t\n\r\""), std::string::npos);
  std::string why;
  EXPECT_EQ(decode_key(token, &why), all);
}

TEST(KeyText, ReadingTakesUpperCaseAndNeedlessEscapes) {
  std::string why;
  EXPECT_EQ(decode_key("\\x4A\\xE9", &why), "J\xe9");
  // An escape takes exactly two hex digits: \x41 gives A, and the b after it stands for itself
  // although it is a hex digit.
  EXPECT_EQ(decode_key("\\x41b", &why), "Ab");
}

TEST(KeyText, RejectsMalformedTokens) {
  const char* bad[] = {
      "",          // no token at all
      "\"",        // a raw quote
      "a\"\"",     // "" only alone
      "\"\"a",
      "\\",        // cut-short escapes
      "\\x",
      "\\x4",
      "ab\\x4",
      "\\xg0",     // not hex
      "\\x0g",
      "\\y41",     // not \x
      "\\X41",
      "a b",       // raw bytes that must be escaped
      "a\tb",
      "\x7f",
      "\x80",
      "a\r",
  };
  for (const char* t : bad) {
    // Fresh for each token, so a message left by an earlier one cannot satisfy the check below.
    std::string why;
    EXPECT_FALSE(decode_key(t, &why)) << t;
    EXPECT_FALSE(why.empty()) << t;
  }
}

TEST(KeyText, ParsesSigned32BitDecimalOnly) {
  const std::pair<const char*, std::int32_t> good[] = {
      {"0", 0}, {"-1", -1}, {"1030", 1030}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
  for (auto [w, v] : good) EXPECT_EQ(bptool::parse_recpos(w), v) << w;
  const char* bad[] = {"", "-", "+1", " 1", "1 ", "1a", "0x10", "2147483648", "-2147483649", "1.0"};
  // 2147483648 and -2147483649 each lie one past the limits accepted above.
  for (const char* w : bad) EXPECT_FALSE(bptool::parse_recpos(w)) << w;
}

TEST(KeyText, EntryTakesOnlyStorableKeys) {
  btree::ENTRY e;
  std::string why;
  ASSERT_TRUE(bptool::entry_from_token(std::string(99, 'k'), 7, &e, &why));
  EXPECT_EQ(bptool::entry_key(e), std::string(99, 'k'));
  EXPECT_EQ(e.recptr, 7);
  EXPECT_EQ(e.idxptr, -1);
  EXPECT_FALSE(bptool::entry_from_token(std::string(100, 'k'), 7, &e, &why));
  EXPECT_EQ(why, "key longer than 99 bytes");
  // decode_key takes \x00, as the round trip of all 256 bytes shows; the refusal belongs to the
  // entry.
  EXPECT_FALSE(bptool::entry_from_token("a\\x00b", 7, &e, &why));
  EXPECT_EQ(why, "key holds a NUL byte");
  ASSERT_TRUE(bptool::entry_from_token("\"\"", -5, &e, &why));
  // The text gives recptr, idxptr and then the key's token, here -5, -1 and the two quotes.
  EXPECT_EQ(bptool::entry_text(e), "-5 -1 \"\"");
}

}  // namespace
