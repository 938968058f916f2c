// The Windows console's side of the kit without a console: key events
// turned into terminal bytes and decoded as on Linux, and the modes saved,
// changed and put back, against a fake console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winkit/console_input.h"
#include "winkit/console_modes.h"
#include "winkit/keys.h"

namespace {

using winkit::Key;
namespace console = winkit::console;

class StringSource : public winkit::ByteSource {
 public:
  explicit StringSource(const std::string& s) : s_(s) {}
  int next(int) override { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_++]) : -1; }
  void unread(int) override { --pos_; }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
};

// Every key in the bytes, as read_key's callers get them.
std::vector<Key> decode_all(const std::string& bytes) {
  std::vector<Key> keys;
  StringSource in(bytes);
  for (int b; (b = in.next(0)) >= 0;) keys.push_back(winkit::decode_key(b, in, true));
  return keys;
}

console::KeyEvent down(std::uint16_t vk, char16_t ch, std::uint32_t state = 0) {
  return console::KeyEvent{true, 1, vk, ch, state};
}

struct KeyCase {
  const char* what;
  bool vt_input;
  std::vector<console::KeyEvent> events;
  std::string bytes;
  std::vector<Key> keys;  // {code, scan}
};

constexpr std::uint32_t kCtrl = console::kLeftCtrl, kAlt = console::kLeftAlt,
                        kShift = console::kShiftPressed;

TEST(ConsoleKeys, EventsBecomeTheBytesAndKeysOfATerminal) {
  const std::vector<KeyCase> cases = {
      {"letter", false, {down('A', 'a')}, "a", {{'a', 0}}},
      {"Enter", false, {down(0x0D, '\r')}, "\r", {{13, 0}}},
      {"held key repeats", false, {{true, 3, 'B', 'b', 0}}, "bbb", {{'b', 0}, {'b', 0}, {'b', 0}}},
      {"key release", false, {{false, 1, 'A', 'a', 0}}, "", {}},
      {"Shift alone", false, {down(0x10, 0, kShift)}, "", {}},
      {"Up", false, {down(console::kVkUp, 0)}, "\x1b[A", {{0, 72}}},
      {"Ctrl-Right", false, {down(console::kVkRight, 0, kCtrl)}, "\x1b[1;5C", {{0, 116}}},
      {"Alt-Home", false, {down(console::kVkHome, 0, kAlt)}, "\x1b[1;3H", {{0, 151}}},
      {"Delete", false, {down(console::kVkDelete, 0)}, "\x1b[3~", {{0, 83}}},
      {"PgDn", false, {down(console::kVkNext, 0)}, "\x1b[6~", {{0, 81}}},
      {"Ctrl-PgUp", false, {down(console::kVkPrior, 0, kCtrl)}, "\x1b[5;5~", {{0, 132}}},
      {"F1", false, {down(console::kVkF1, 0)}, "\x1bOP", {{0, 59}}},
      {"Shift-F1", false, {down(console::kVkF1, 0, kShift)}, "\x1b[1;2P", {{0, 84}}},
      {"F5", false, {down(console::kVkF1 + 4, 0)}, "\x1b[15~", {{0, 63}}},
      {"F6", false, {down(console::kVkF1 + 5, 0)}, "\x1b[17~", {{0, 64}}},
      {"Alt-F10", false, {down(console::kVkF1 + 9, 0, kAlt)}, "\x1b[21;3~", {{0, 113}}},
      {"F12", false, {down(console::kVkF12, 0)}, "\x1b[24~", {{0, 134}}},
      {"Alt-x", false, {down('X', 'x', kAlt)}, "\x1bx", {{0, 45}}},
      {"AltGr types its character", false,
       {down('Q', '@', console::kRightAlt | console::kLeftCtrl)}, "@", {{'@', 0}}},
      {"Shift-Tab", false, {down(console::kVkTab, '\t', kShift)}, "\x1b[Z", {{0, 15}}},
      {"e acute", false, {down(0xDE, u'\u00e9')}, "\xc3\xa9", {{0x82, 0}}},
      {"box corner", false, {down(0, u'\u2554')}, "\xe2\x95\x94", {{0xC9, 0}}},
      {"surrogate pair", false, {down(0, 0xD83D), down(0, 0xDE00)}, "\xf0\x9f\x98\x80", {{'?', 0}}},
      {"lone low surrogate", false, {down(0, 0xDE00)}, "\xef\xbf\xbd", {{'?', 0}}},
      {"high surrogate then a letter", false, {down(0, 0xD83D), down('A', 'a')},
       "\xef\xbf\xbd" "a", {{'?', 0}, {'a', 0}}},
      {"Alt and keypad digits", false, {{false, 1, console::kVkAlt, u'\u00e9', kAlt}}, "\xc3\xa9",
       {{0x82, 0}}},
      // With virtual-terminal input the console sends the sequences as
      // characters; one that does not (wine's) sends the bare key event.
      {"VT Up", true, {down(0, 0x1B), down(0, '['), down(0, 'A')}, "\x1b[A", {{0, 72}}},
      {"VT console sending the bare Up", true, {down(console::kVkUp, 0)}, "\x1b[A", {{0, 72}}},
      {"VT Alt-x", true, {down(0, 0x1B, kAlt), down('X', 'x', kAlt)}, "\x1bx", {{0, 45}}},
      {"VT Backspace", true, {down(0x08, 0x7F)}, "\x7f", {{8, 0}}},
  };
  for (const KeyCase& c : cases) {
    console::KeyTranslator t(c.vt_input);
    std::string bytes;
    for (const console::KeyEvent& e : c.events) t.key(e, bytes);
    EXPECT_EQ(bytes, c.bytes) << c.what;
    std::vector<Key> keys = decode_all(bytes);
    ASSERT_EQ(keys.size(), c.keys.size()) << c.what;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].code, c.keys[i].code) << c.what << " key " << i;
      EXPECT_EQ(keys[i].scan, c.keys[i].scan) << c.what << " key " << i;
    }
  }
}

// A console with the modes a real one starts in, refusing what it is told
// to refuse, and keeping a log of what was set.
class FakeConsole : public console::ConsoleApi {
 public:
  bool has_input = true, has_output = true;
  bool refuse_vt_output = false, ignore_vt_output = false, refuse_vt_input = false;
  std::uint32_t in = 0x1F7, out = 0x3;  // cmd.exe's defaults
  unsigned page = 437;
  int sets = 0, page_sets = 0;

  bool input_mode(std::uint32_t& m) override { return has_input && (m = in, true); }
  bool set_input_mode(std::uint32_t m) override {
    ++sets;
    if (!has_input || (refuse_vt_input && (m & console::kVirtualTerminalInput))) return false;
    in = m;
    return true;
  }
  bool output_mode(std::uint32_t& m) override { return has_output && (m = out, true); }
  bool set_output_mode(std::uint32_t m) override {
    ++sets;
    if (!has_output || (refuse_vt_output && (m & console::kVirtualTerminalProcessing))) return false;
    out = ignore_vt_output ? m & ~console::kVirtualTerminalProcessing : m;
    return true;
  }
  unsigned output_code_page() override { return page; }
  bool set_output_code_page(unsigned p) override {
    ++sets;
    ++page_sets;
    page = p;
    return true;
  }
};

TEST(ConsoleModes, AConsoleThatTakesVtIsDrawnOnAndPutBackExactly) {
  FakeConsole c;
  console::Session s(c);
  s.start();
  EXPECT_TRUE(s.input() && s.output() && s.drawable());
  EXPECT_TRUE(c.out & console::kVirtualTerminalProcessing);
  EXPECT_EQ(c.page, console::kUtf8CodePage);

  s.key_mode();
  EXPECT_TRUE(s.vt_input());
  EXPECT_EQ(c.in & (console::kLineInput | console::kEchoInput), 0u);
  EXPECT_EQ(c.in & (console::kVirtualTerminalInput | console::kWindowInput | console::kProcessedInput),
            console::kVirtualTerminalInput | console::kWindowInput | console::kProcessedInput);
  s.line_mode();
  EXPECT_EQ(c.in & (console::kLineInput | console::kEchoInput | console::kVirtualTerminalInput),
            console::kLineInput | console::kEchoInput);
  s.key_mode();

  for (int twice = 0; twice < 2; ++twice) {  // at exit and from the control handler
    s.restore();
    EXPECT_EQ(c.in, 0x1F7u);
    EXPECT_EQ(c.out, 0x3u);
    EXPECT_EQ(c.page, 437u);
  }
}

TEST(ConsoleModes, AConsoleWithoutVtOutputGetsPlainModeAndItsModeBack) {
  for (bool ignore : {false, true}) {  // refuses the call, or takes it and drops the bit
    FakeConsole c;
    c.refuse_vt_output = !ignore;
    c.ignore_vt_output = ignore;
    console::Session s(c);
    s.start();
    EXPECT_TRUE(s.output()) << ignore;
    EXPECT_FALSE(s.drawable()) << ignore;
    EXPECT_EQ(c.out, 0x3u) << ignore;
    s.restore();
    EXPECT_EQ(c.out, 0x3u) << ignore;
    EXPECT_EQ(c.page, 437u) << ignore;
  }
}

TEST(ConsoleModes, WithoutVtInputKeysAreReadAsKeyEvents) {
  FakeConsole c;
  c.refuse_vt_input = true;
  console::Session s(c);
  s.start();
  s.key_mode();
  EXPECT_FALSE(s.vt_input());
  EXPECT_EQ(c.in & (console::kLineInput | console::kEchoInput | console::kVirtualTerminalInput), 0u);
  EXPECT_TRUE(c.in & console::kWindowInput);
  s.restore();
  EXPECT_EQ(c.in, 0x1F7u);
}

TEST(ConsoleModes, RedirectedHandlesAreLeftAlone) {
  FakeConsole c;
  c.has_input = c.has_output = false;
  console::Session s(c);
  s.start();
  s.key_mode();
  s.line_mode();
  s.restore();
  EXPECT_FALSE(s.input() || s.output() || s.drawable());
  EXPECT_EQ(c.sets, 0);
}

TEST(ConsoleModes, AUtf8CodePageIsNotTouched) {
  FakeConsole c;
  c.page = console::kUtf8CodePage;
  console::Session s(c);
  s.start();
  s.restore();
  EXPECT_EQ(c.page, console::kUtf8CodePage);
  EXPECT_EQ(c.page_sets, 0);
}

}  // namespace
