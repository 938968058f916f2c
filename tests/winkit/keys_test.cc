// Key presses as terminals send them, decoded into the old console's codes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "winkit/keys.h"

namespace {

// Bytes in bursts: the bytes of one burst arrive together, and a wait for
// more between two bursts times out.
class Bursts : public winkit::ByteSource {
 public:
  explicit Bursts(std::vector<std::string> bursts) : bursts_(std::move(bursts)) {}
  // A wait with a timeout at the end of a burst fails once, and the call after it moves on to the
  // next burst; a negative timeout moves on at once. For {"\x1b", "x"} the calls next(-1),
  // next(50), next(-1) give 27, -1 and 'x'. Once the bursts run out, even a wait without a timeout
  // gives -1, which ends the loop in codes().
  int next(int timeout_ms) override {
    while (burst_ < bursts_.size() && pos_ == bursts_[burst_].size()) {
      if (timeout_ms >= 0 && !pausing_) {
        pausing_ = true;  // the first wait after a burst times out
        return -1;
      }
      ++burst_;
      pos_ = 0;
    }
    pausing_ = false;
    if (burst_ >= bursts_.size()) return -1;
    // Through unsigned char, so that 0xC3 comes out as 195; as a negative char it would look like
    // the end of the input.
    return static_cast<unsigned char>(bursts_[burst_][pos_++]);
  }
  // The byte is still in its burst, so stepping back is enough. This holds right after next() has
  // returned a byte, when pos_ is at least 1.
  void unread(int) override { --pos_; }
  bool at_end() {
    return burst_ >= bursts_.size() ||
           (burst_ + 1 == bursts_.size() && pos_ == bursts_[burst_].size());
  }

 private:
  std::vector<std::string> bursts_;
  std::size_t burst_ = 0, pos_ = 0;
  bool pausing_ = false;
};

// The codes a caller reading again after each 0 gets, for all the input.
std::vector<int> codes(std::vector<std::string> bursts, bool utf8 = true) {
  Bursts in(std::move(bursts));
  std::vector<int> out;
  // Reading without a timeout skips the gaps between bursts, so a gap is felt just where
  // decode_key itself waits for more bytes.
  for (int b; (b = in.next(-1)) >= 0;) {
    winkit::Key k = winkit::decode_key(b, in, utf8);
    out.push_back(k.code);
    if (k.code == 0) out.push_back(k.scan);
  }
  return out;
}

struct KeyCase {
  const char* what;
  std::vector<std::string> bursts;
  std::vector<int> want;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class KeysDecode : public ::testing::TestWithParam<KeyCase> {};

// Bytes the decoder left behind would be read as further keys and lengthen the list: if the last
// byte of "\x1b[15~" were not taken, the codes would end in 126.
TEST_P(KeysDecode, GivesTheConsoleCodesAndConsumesTheWholeSequence) {
  EXPECT_EQ(codes(GetParam().bursts), GetParam().want) << GetParam().what;
}

// A literal is split where a hex digit follows an escape, as in "\x1b" "1", since \x would
// otherwise take the digit into the same number.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeysDecode,
    ::testing::Values(
        KeyCase{"letter", {"a"}, {'a'}},
        KeyCase{"Enter", {"\r"}, {13}},
        KeyCase{"Backspace as DEL", {"\x7f"}, {8}},
        KeyCase{"Ctrl-@", {std::string(1, '\0')}, {0, 3}},
        KeyCase{"F1 as SS3", {"\x1bOP"}, {0, 59}},
        KeyCase{"F4 as SS3", {"\x1bOS"}, {0, 62}},
        KeyCase{"F5 as CSI", {"\x1b[15~"}, {0, 63}},
        KeyCase{"F10", {"\x1b[21~"}, {0, 68}},
        KeyCase{"F12", {"\x1b[24~"}, {0, 134}},
        KeyCase{"Shift-F1", {"\x1b[1;2P"}, {0, 84}},
        KeyCase{"Ctrl-F5", {"\x1b[15;5~"}, {0, 98}},
        KeyCase{"Alt-F2", {"\x1b[1;3Q"}, {0, 105}},
        KeyCase{"F1 of the Linux console", {"\x1b[[A"}, {0, 59}},
        KeyCase{"F5 of the Linux console", {"\x1b[[E"}, {0, 63}},
        KeyCase{"Up", {"\x1b[A"}, {0, 72}},
        KeyCase{"Down in application mode", {"\x1bOB"}, {0, 80}},
        KeyCase{"Left", {"\x1b[D"}, {0, 75}},
        KeyCase{"Ctrl-Right", {"\x1b[1;5C"}, {0, 116}},
        KeyCase{"Home", {"\x1b[H"}, {0, 71}},
        KeyCase{"End as 4~", {"\x1b[4~"}, {0, 79}},
        KeyCase{"PgUp", {"\x1b[5~"}, {0, 73}},
        KeyCase{"Delete", {"\x1b[3~"}, {0, 83}},
        KeyCase{"Shift-Tab", {"\x1b[Z"}, {0, 15}},
        KeyCase{"Alt-X", {"\x1bx"}, {0, 45}},
        KeyCase{"Alt-1", {"\x1b" "1"}, {0, 120}},
        KeyCase{"lone Esc, later a key", {"\x1b", "x"}, {27, 'x'}},
        KeyCase{"Esc twice", {"\x1b\x1b"}, {27, 27}},
        KeyCase{"Esc, then O later", {"\x1bO"}, {0, 24}},
        KeyCase{"unknown sequence", {"\x1b[200~"}, {0, winkit::kUnknownScan}},
        KeyCase{"sequence cut short", {"\x1b[9", "a"}, {0, winkit::kUnknownScan, 'a'}},
        KeyCase{"sequence broken by a control byte", {"\x1b[1\r"}, {0, winkit::kUnknownScan, 13}},
        KeyCase{"function key, then typing", {"\x1b[15~robin\r"},
                {0, 63, 'r', 'o', 'b', 'i', 'n', 13}},
        KeyCase{"UTF-8 letter in code page 437", {"\xc3\xa9"}, {0x82}},
        KeyCase{"UTF-8 box drawing", {"\xe2\x95\x94"}, {0xC9}},
        KeyCase{"UTF-8 outside code page 437", {"\xe2\x82\xac"}, {'?'}},
        KeyCase{"four-byte UTF-8", {"\xf0\x9f\x98\x80" "a"}, {'?', 'a'}},
        KeyCase{"broken UTF-8", {"\xc3" "a"}, {'?', 'a'}}),
    [](const auto& info) {
      // gtest wants letters, digits and underscores in these names, so "Ctrl-F5" becomes
      // "Ctrl_F5"; two labels must not come out alike.
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(KeysDecodeBytes, WithoutUtf8HighBytesAreKeysOfTheirOwn) {
  // The same two bytes make the single code 0x82 when utf8 is true.
  EXPECT_EQ(codes({"\xc3\xa9"}, false), (std::vector<int>{0xC3, 0xA9}));
}

}  // namespace
