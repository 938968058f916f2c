// The Windows console's side of the kit without a console: key events
// turned into terminal bytes and decoded as on Linux, the modes saved,
// changed and put back, and the screens drawn with cell calls, against a
// fake console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winkit/console_cells.h"
#include "winkit/console_input.h"
#include "winkit/console_modes.h"
#include "winkit/keys.h"
#include "winkit/renderer.h"
#include "winkit/screen.h"

namespace {

using winkit::Key;
namespace console = winkit::console;

// Hands decode_key a string whose bytes have all arrived already, so the timeout is ignored and
// running out of bytes gives -1 at once.
class StringSource : public winkit::ByteSource {
 public:
  explicit StringSource(const std::string& s) : s_(s) {}
  // Without the cast a byte such as 0xC3 would turn negative where char is signed, and decode_all
  // would take it for the end.
  int next(int) override { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_++]) : -1; }
  // Steps back without looking at the byte it is given, so it must follow a next() that returned
  // one.
  void unread(int) override { --pos_; }

 private:
  // A reference, not a copy: the string must outlive the source, as decode_all's parameter does.
  const std::string& s_;
  std::size_t pos_ = 0;
};

// Every key in the bytes, as read_key's callers get them.
std::vector<Key> decode_all(const std::string& bytes) {
  std::vector<Key> keys;
  StringSource in(bytes);
  // One pass is one key: the loop takes the first byte and decode_key takes the rest from the same
  // source. For "\x1b[1;5C" the loop reads 0x1B and decode_key the five bytes after it.
  for (int b; (b = in.next(0)) >= 0;) keys.push_back(winkit::decode_key(b, in, true));
  return keys;
}

// A single press with a repeat count of 1. Cases that need a release or a held key spell the
// KeyEvent out instead.
console::KeyEvent down(std::uint16_t vk, char16_t ch, std::uint32_t state = 0) {
  return console::KeyEvent{true, 1, vk, ch, state};
}

// The events go in order through one translator; bytes is what they add up to, and keys is what
// those bytes decode to.
struct KeyCase {
  const char* what;
  bool vt_input;
  std::vector<console::KeyEvent> events;
  std::string bytes;
  // A key without a character has code 0 and its number in scan, so Up is {0, 72}.
  std::vector<Key> keys;  // {code, scan}
};

// The left-hand keys stand for Ctrl and Alt here. The AltGr case names its own pair, right Alt
// with left Ctrl, because that pair has to type '@' and not become an Alt or Ctrl key.
constexpr std::uint32_t kCtrl = console::kLeftCtrl, kAlt = console::kLeftAlt,
                        kShift = console::kShiftPressed;

// Checks both halves of the path, event to bytes and bytes to key, so a mistake in the translator
// cannot be hidden by a decoder that happens to accept it.
TEST(ConsoleKeys, EventsBecomeTheBytesAndKeysOfATerminal) {
  // A modifier is a number in the sequence, one more than the sum of Shift 1, Alt 2 and Ctrl 4:
  // Ctrl-Right carries 5, Alt-Home 3, Shift-F1 2. Characters arrive as UTF-16 units, so 0xD83D and
  // 0xDE00 join into U+1F600 and give four bytes, while half a pair gives the three bytes of
  // U+FFFD. A release gives nothing, except that of Alt carrying a character, which is how keypad
  // digits deliver theirs.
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
    // A new translator for each case, because it holds a high surrogate until the next event;
    // shared, it could carry half a character into the following case.
    console::KeyTranslator t(c.vt_input);
    std::string bytes;
    // key() appends, so the output of several events collects in one string; an event may add
    // nothing yet, as the first half of a pair does.
    for (const console::KeyEvent& e : c.events) t.key(e, bytes);
    EXPECT_EQ(bytes, c.bytes) << c.what;
    std::vector<Key> keys = decode_all(bytes);
    // Fatal, unlike the checks around it, since the loop below indexes c.keys by the number of
    // keys decoded.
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
  // The first flag refuses every change of input mode; the second refuses just those that ask for
  // virtual-terminal input, so the same request without that bit succeeds.
  bool refuse_input_modes = false, refuse_vt_input = false;
  // The current modes, which the tests read afterwards to see how the console was left.
  std::uint32_t in = 0x1F7, out = 0x3;  // cmd.exe's defaults
  unsigned page = 437;
  int sets = 0, page_sets = 0;

  // The comma expression fills m and yields true when there is a handle; without one, m is left as
  // it was.
  bool input_mode(std::uint32_t& m) override { return has_input && (m = in, true); }
  bool set_input_mode(std::uint32_t m) override {
    // Counted before the refusal below, so an attempt that fails counts too. The
    // redirected-handles test relies on this to show that nothing was even tried.
    ++sets;
    if (!has_input || refuse_input_modes || (refuse_vt_input && (m & console::kVirtualTerminalInput)))
      return false;
    in = m;
    return true;
  }
  // Output has a getter and no setter here: drawing goes through cell calls, so the session has no
  // output mode to change.
  bool output_mode(std::uint32_t& m) override { return has_output && (m = out, true); }
  // Neither code page call looks at has_output, so with redirected output it is the session itself
  // that has to leave the page alone.
  unsigned output_code_page() override { return page; }
  bool set_output_code_page(unsigned p) override {
    ++sets;
    // Kept apart from sets, so that a test can tell a code page change from a change of input
    // mode.
    ++page_sets;
    page = p;
    return true;
  }
};

TEST(ConsoleModes, AConsoleIsDrawnOnWithItsOutputModeAsFoundAndPutBackExactly) {
  FakeConsole c;
  // With the bit set from the start, key_mode has to clear it, not merely refrain from setting it,
  // and restore has to bring it back.
  c.in |= console::kVirtualTerminalInput;  // left on by the user's shell
  console::Session s(c);
  s.start();
  EXPECT_TRUE(s.input() && s.output() && s.drawable());
  EXPECT_EQ(c.out, 0x3u);  // the cell calls need no mode
  EXPECT_EQ(c.page, console::kUtf8CodePage);

  // Key mode turns line input, echo and virtual-terminal input off and window input on, and leaves
  // processed input on.
  s.key_mode();
  EXPECT_FALSE(s.vt_input());
  EXPECT_EQ(c.in & (console::kLineInput | console::kEchoInput | console::kVirtualTerminalInput), 0u);
  EXPECT_EQ(c.in & (console::kWindowInput | console::kProcessedInput),
            console::kWindowInput | console::kProcessedInput);
  // Line mode brings back line input and echo, but not the virtual-terminal bit, though the
  // console was found with it. That bit returns with restore.
  s.line_mode();
  EXPECT_EQ(c.in & (console::kLineInput | console::kEchoInput | console::kVirtualTerminalInput),
            console::kLineInput | console::kEchoInput);
  // Leaves the modes changed again, so the restore below has something to undo.
  s.key_mode();

  for (int twice = 0; twice < 2; ++twice) {  // at exit and from the control handler
    // The second call has to put back the same saved values; a restore that saved or toggled
    // anything would fail on the second pass.
    s.restore();
    EXPECT_EQ(c.in, 0x1F7u | console::kVirtualTerminalInput);
    EXPECT_EQ(c.out, 0x3u);
    EXPECT_EQ(c.page, 437u);
  }
}

TEST(ConsoleModes, AConsoleWithoutVtIsDrawnOnAllTheSame) {
  // The legacy console and older Windows: no virtual-terminal bits at all.
  for (std::uint32_t out : {0x0u, 0x1u, 0x3u}) {
    FakeConsole c;
    c.out = out;
    // The console would turn down a request for virtual-terminal input, and drawable() must not
    // depend on that or on any of the three output modes.
    c.refuse_vt_input = true;
    console::Session s(c);
    s.start();
    EXPECT_TRUE(s.drawable()) << out;
    s.key_mode();
    EXPECT_FALSE(s.vt_input()) << out;
    s.restore();
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.page, 437u) << out;
  }
}

TEST(ConsoleModes, WithoutVtInputKeysAreReadAsKeyEvents) {
  FakeConsole c;
  // Key mode must still end up with line input and echo off on such a console; losing the whole
  // change because of one refused bit would leave keys waiting for Enter.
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

TEST(ConsoleModes, AConsoleKeepingVtInputHasItsKeysDecodedAsSequences) {
  FakeConsole c;
  c.in |= console::kVirtualTerminalInput;
  // The bit is on and cannot be cleared, so after key_mode the session has to report what the
  // console really does, not what it asked for.
  c.refuse_input_modes = true;
  console::Session s(c);
  s.start();
  s.key_mode();
  EXPECT_TRUE(s.vt_input());
  // The session's answer selects the translator's way of reading. On such a console Up comes as
  // three characters, Esc, '[' and 'A', and not as one key event.
  EXPECT_FALSE(console::KeyTranslator(s.vt_input()).whole());
  EXPECT_TRUE(console::KeyTranslator(false).whole());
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
  // Zero attempts, not just zero successes, because the fake counts a set before it refuses.
  EXPECT_EQ(c.sets, 0);
}

TEST(ConsoleModes, AUtf8CodePageIsNotTouched) {
  FakeConsole c;
  c.page = console::kUtf8CodePage;
  console::Session s(c);
  s.start();
  s.restore();
  EXPECT_EQ(c.page, console::kUtf8CodePage);
  // The page alone would read UTF-8 even if it had been set again to the same value; the counter
  // shows that neither start nor restore did so.
  EXPECT_EQ(c.page_sets, 0);
}

// A console window of cells that logs every rectangle written to it.
class FakeCells : public console::CellApi {
 public:
  // The grid starts as '?' in attribute 0xFF, which neither a clear nor the test screens write, so
  // a cell that was missed stands out.
  FakeCells(int rows, int cols)
      : rows_(rows), cols_(cols), grid(static_cast<std::size_t>(rows) * cols, {u'?', 0xFF}) {}
  // The region's corners are zero-based and both inclusive, and the cells come row by row: {11,
  // 21, 12, 29} is 2 rows of 9, so 18 cells.
  bool write_cells(const std::vector<console::CharInfo>& cells, const console::Region& r) override {
    regions.push_back(r);
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(r.rows()) * r.cols());
    EXPECT_TRUE(r.top >= 0 && r.left >= 0 && r.bottom < rows_ && r.right < cols_);
    std::size_t i = 0;
    for (int row = r.top; row <= r.bottom; ++row)
      for (int col = r.left; col <= r.right; ++col) at(row, col) = cells[i++];
    return true;
  }
  bool set_cursor(int row, int col) override {
    cursor_row = row;
    cursor_col = col;
    return true;
  }
  bool show_cursor(bool v) override {
    visible = v;
    return true;
  }
  bool set_text_attribute(std::uint16_t a) override {
    text_attr = a;
    return true;
  }
  // Counts from 0, while Screen counts from 1: the corner put at (10, 20) is read back here at (9,
  // 19).
  console::CharInfo& at(int row, int col) { return grid[static_cast<std::size_t>(row) * cols_ + col]; }

  int rows_, cols_;
  std::vector<console::CharInfo> grid;
  std::vector<console::Region> regions;
  // No valid position, so a test can tell that the cursor was really set.
  int cursor_row = -1, cursor_col = -1;
  bool visible = true;
  int text_attr = -1;
};

// One render through the cell painter.
bool paint(winkit::Renderer& r, const winkit::Screen& model, FakeCells& cells) {
  // The painter is made anew for each call, so what was drawn last time has to be remembered by
  // the renderer, which the tests keep from one paint to the next.
  console::CellPainter p(cells);
  return r.render(model, p);
}

// Grey desk, a bordered blue window with a title and a line of text.
winkit::Screen title_screen() {
  // Later calls overwrite earlier ones, so the order counts: desk, window interior, top border,
  // corner, then the title in columns 36 to 44.
  winkit::Screen s(25, 80);
  s.fill(1, 1, 25, 80, 0xB0, 0x70);
  s.fill(10, 20, 14, 60, ' ', 0x1E);
  s.fill(10, 20, 10, 60, 0xCD, 0x13);
  s.put(10, 20, 0xC9, 0x13);
  const char title[] = " Norvane ";
  for (int i = 0; title[i]; ++i) s.put(10, 36 + i, static_cast<std::uint8_t>(title[i]), 0x1E);
  // The cursor stands inside the window, whose attribute 0x1E the first-render test expects as the
  // console's text attribute.
  s.set_cursor(12, 25);
  s.set_cursor_visible(false);
  return s;
}

TEST(ConsoleCells, CodePage437AndTheOldAttributesAreTheConsolesOwn) {
  struct Case {
    std::uint8_t ch, attr;
    char16_t unit;
  };
  // Codes that are controls elsewhere, 0x01 and 0x7F, are pictures here, and 0 is a blank. The
  // attributes 0x80 and 0xF1 have the top bit set, so a sign-extended widening to 16 bits would
  // show.
  const Case cases[] = {
      {'A', 0x07, u'A'},     {0xC9, 0x13, u'\u2554'}, {0xB0, 0x70, u'\u2591'},
      {0x01, 0x1E, u'\u263A'}, {0x7F, 0x0F, u'\u2302'}, {0x82, 0x80, u'\u00E9'},
      {0xFF, 0xF1, u'\u00A0'}, {0x00, 0x00, u' '},
  };
  for (const Case& c : cases) {
    const console::CharInfo ci = console::char_info(winkit::Cell{c.ch, c.attr});
    EXPECT_EQ(ci.ch, c.unit) << int(c.ch);
    // Blue 1, green 2, red 4, intensity 8, the background's above; never
    // the high byte's grid lines or reversal.
    EXPECT_EQ(ci.attr, c.attr) << int(c.ch);
  }
}

TEST(ConsoleCells, AFirstRenderClearsThenWritesTheScreenInOneRectangle) {
  const winkit::Screen s = title_screen();
  FakeCells cells(30, 100);  // a window larger than the model: the rest is blank
  winkit::Renderer r(true, 30, 100);
  EXPECT_TRUE(paint(r, s, cells));
  ASSERT_EQ(cells.regions.size(), 2u);
  // The clear covers the whole 30 by 100 window; the second rectangle is the 25 by 80 model.
  EXPECT_EQ(cells.regions[0], (console::Region{0, 0, 29, 99}));
  EXPECT_EQ(cells.regions[1], (console::Region{0, 0, 24, 79}));
  for (int row = 0; row < 30; ++row)
    for (int col = 0; col < 100; ++col) {
      const console::CharInfo want = row < 25 && col < 80
                                         ? console::char_info(s.at(row + 1, col + 1))
                                         : console::CharInfo{u' ', 0x07};
      ASSERT_EQ(cells.at(row, col), want) << row << "," << col;
    }
  EXPECT_EQ(cells.at(9, 19).ch, u'\u2554');
  EXPECT_EQ(cells.cursor_row, 11);
  EXPECT_EQ(cells.cursor_col, 24);
  EXPECT_FALSE(cells.visible);
  EXPECT_EQ(cells.text_attr, 0x1E);  // what is echoed there comes in the window's colours
}

TEST(ConsoleCells, OnlyTheChangedBandsAreWritten) {
  winkit::Screen s = title_screen();
  FakeCells cells(25, 80);
  winkit::Renderer r(true, 25, 80);
  // Gives the renderer a drawn screen to compare with; its rectangles are then dropped from the
  // log.
  paint(r, s, cells);
  cells.regions.clear();
  EXPECT_FALSE(paint(r, s, cells));  // nothing changed: nothing written
  EXPECT_TRUE(cells.regions.empty());

  s.put(12, 25, 'R', -1);  // typed into the field
  s.put(12, 30, 'X', -1);
  s.put(13, 22, 'Y', -1);  // the next row joins the band
  s.put(20, 70, 'Z', 0x4F);
  s.set_cursor(12, 26);
  s.set_cursor_visible(true);
  // Changed behind the renderer's back. It compares the model with what it last drew, not with the
  // console, so the mark must survive.
  cells.at(0, 0) = {u'!', 0};  // a cell outside the bands stays as the console has it
  EXPECT_TRUE(paint(r, s, cells));
  ASSERT_EQ(cells.regions.size(), 2u);
  // Row 12 changed at columns 25 and 30 and row 13 at column 22, so the shared rectangle spans
  // columns 22 to 30, or 21 to 29 from zero. Row 20 does not adjoin them and gets its own.
  EXPECT_EQ(cells.regions[0], (console::Region{11, 21, 12, 29}));
  EXPECT_EQ(cells.regions[1], (console::Region{19, 69, 19, 69}));
  EXPECT_EQ(cells.at(11, 24).ch, u'R');
  EXPECT_EQ(cells.at(11, 29).ch, u'X');
  EXPECT_EQ(cells.at(12, 21).ch, u'Y');
  EXPECT_EQ(cells.at(19, 69), (console::CharInfo{u'Z', 0x4F}));
  EXPECT_EQ(cells.at(0, 0).ch, u'!');
  EXPECT_EQ(cells.cursor_row, 11);
  EXPECT_EQ(cells.cursor_col, 25);
  EXPECT_TRUE(cells.visible);
}

TEST(ConsoleCells, ASmallerWindowGetsWhatFitsAndAResizeDrawsAgain) {
  const winkit::Screen s = title_screen();
  FakeCells small(12, 40);
  winkit::Renderer r(true, 12, 40);
  paint(r, s, small);  // the fake fails any write outside its window
  // The last rectangle is the model cut to the window; the clear came before it.
  EXPECT_EQ(small.regions.back(), (console::Region{0, 0, 11, 39}));
  EXPECT_EQ(small.at(9, 19).ch, u'\u2554');
  EXPECT_EQ(small.cursor_row, 11);  // clamped onto the window
  EXPECT_EQ(small.cursor_col, 24);

  FakeCells big(25, 80);
  // Resizing makes the renderer forget what it drew. The new window holds none of it, so a render
  // of differences alone would leave it full of '?'.
  r.resize(25, 80);
  paint(r, s, big);
  ASSERT_EQ(big.regions.size(), 2u);
  EXPECT_EQ(big.regions[0], (console::Region{0, 0, 24, 79}));
  EXPECT_EQ(big.regions[1], (console::Region{0, 0, 24, 79}));
  EXPECT_EQ(big.at(24, 79), console::char_info(s.at(25, 80)));

  // Cleared by the console, as the model now is: only the cursor moves.
  winkit::Screen blank(25, 80);
  // Tells the renderer that the console already shows this screen. It takes that on trust: the
  // fake still holds the title screen, yet nothing is written.
  r.cleared(blank);
  big.regions.clear();
  // False means that no cells were written; the cursor is still moved, to the blank screen's (1,
  // 1), which is (0, 0) here.
  EXPECT_FALSE(paint(r, blank, big));
  EXPECT_TRUE(big.regions.empty());
  EXPECT_EQ(big.cursor_row, 0);
  EXPECT_EQ(big.cursor_col, 0);
}

}  // namespace
