// What the renderer sends: colours, characters, and only what changed.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "winkit/colour.h"
#include "winkit/cp437.h"
#include "winkit/renderer.h"
#include "winkit/screen.h"

namespace {

using winkit::Renderer;
using winkit::Screen;

// The text of a terminal stream without its CSI sequences.
std::string printed(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
      continue;
    }
    text += out[i];
  }
  return text;
}

struct ColourCase {
  int attr, fg, bg;
};

TEST(RenderColour, DosNumbersBecomeSgrWithBrightRangesNotBold) {
  const ColourCase cases[] = {
      {0x70, 30, 47},  // black on light grey
      {0x1E, 93, 44},  // yellow on blue
      {0x13, 36, 44},  // cyan on blue
      {0x1F, 97, 44},  // bright white on blue
      {0x00, 30, 40},
      {0x04, 31, 40},  // red
      {0x02, 32, 40},  // green
      {0x06, 33, 40},  // brown
      {0x01, 34, 40},  // blue
      {0x05, 35, 40},  // magenta
      {0x07, 37, 40},
      {0x08, 90, 40},  // dark grey
      {0x0C, 91, 40},  // light red
      {0x80, 30, 100}, // bit 7: bright background
      {0xC0, 30, 101},
      {0xF0, 30, 107},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winkit::sgr_foreground(c.attr), c.fg) << std::hex << c.attr;
    EXPECT_EQ(winkit::sgr_background(c.attr), c.bg) << std::hex << c.attr;
  }
}

// The upper half against the system's own code-page-437 converter; the
// codes below 0x20 and 0x7F, which it reads as controls, against the
// pictures the screen shows for them.
TEST(RenderCp437, EveryCodeShowsItsCharacterAndComesBack) {
  constexpr char32_t kPictures[32] = {
      U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
      U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
      U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
      U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
  };
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no CP437 converter on this system";
  for (int code = 0; code <= 0xFF; ++code) {
    SCOPED_TRACE(code);
    char32_t want;
    if (code < 0x20) {
      want = kPictures[code];
    } else if (code == 0x7F) {
      want = U'\u2302';
    } else {
      char in = static_cast<char>(code);
      unsigned char out[4];
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      std::size_t il = 1, ol = sizeof out;
      ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
      want = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    const char32_t u = winkit::cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(want));
    if (code > 0) {
      EXPECT_EQ(winkit::cp437_from_unicode(u), code);
    }
  }
  iconv_close(cd);
  EXPECT_EQ(winkit::cp437_from_unicode(U'\u20AC'), -1);  // the euro sign is not in the page
}

// Without UTF-8 every code reads as printable ASCII, and a box drawing
// character as what its lines look like: '-' and '=' across, '|' down,
// '+' where lines meet or turn.
TEST(RenderCp437, AsciiStandInsArePrintableAndBoxesReadable) {
  for (int code = 0; code <= 0xFF; ++code) {
    SCOPED_TRACE(code);
    const char a = winkit::cp437_to_ascii(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F);
    const char32_t u = winkit::cp437_to_unicode(static_cast<std::uint8_t>(code));
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(a, static_cast<char>(code));
    }
    if (u < 0x2500 || u > 0x257F) continue;
    const char want = u == 0x2500 ? '-' : u == 0x2550 ? '=' : u == 0x2502 || u == 0x2551 ? '|' : '+';
    EXPECT_EQ(a, want);
  }
}

TEST(Renderer, SendsOnlyTheCellsThatChanged) {
  Screen s(3, 10);
  s.fill(1, 1, 3, 10, ' ', 0x70);
  Renderer r(true, 3, 10);
  std::string first;
  EXPECT_TRUE(r.render(s, first));
  EXPECT_EQ(printed(first), std::string(30, ' '));

  std::string again;
  EXPECT_FALSE(r.render(s, again));
  EXPECT_EQ(printed(again), "");

  s.put(2, 4, 0xC9, 0x13);
  std::string one;
  EXPECT_TRUE(r.render(s, one));
  EXPECT_EQ(printed(one), "\u2554");
  EXPECT_NE(one.find("\x1b[2;4H"), std::string::npos);
  EXPECT_NE(one.find("\x1b[0;36;44m"), std::string::npos);

  r.forget(2, 1, 10);
  std::string row;
  r.render(s, row);
  EXPECT_EQ(printed(row), "   \u2554      ");
}

TEST(Renderer, AutowrapOffWhileDrawingAndTheCursorLeftAsTheModelSays) {
  Screen s(2, 4);
  s.fill(1, 1, 2, 4, 'x', 0x1E);
  s.set_cursor(2, 3);
  s.set_cursor_visible(false);
  Renderer r(false, 2, 4);
  std::string out;
  r.render(s, out);
  std::size_t off = out.find("\x1b[?7l"), on = out.rfind("\x1b[?7h");
  ASSERT_NE(off, std::string::npos);
  ASSERT_NE(on, std::string::npos);
  EXPECT_LT(off, out.find('x'));
  EXPECT_GT(on, out.rfind('x'));
  // Ends with the cursor at the model's and the pen in the cell's colours.
  EXPECT_NE(out.find("\x1b[2;3H\x1b[0;93;44m\x1b[?25l", out.rfind('x')), std::string::npos);
}

TEST(Renderer, EveryCodeBecomesAPrintableCharacterNeverAControlByte) {
  for (bool utf8 : {true, false}) {
    Screen s(16, 16);
    for (int code = 0; code < 256; ++code)
      s.put(code / 16 + 1, code % 16 + 1, static_cast<std::uint8_t>(code), 0x07);
    Renderer r(utf8, 16, 16);
    std::string out;
    r.render(s, out);
    std::string text = printed(out);
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
    if (!utf8) {
      for (unsigned char c : text) EXPECT_LT(c, 0x80);
    }
  }
}

TEST(Renderer, CellsBeyondASmallerTerminalAreNotSent) {
  Screen s(5, 10);
  s.fill(1, 1, 5, 10, 'x', 0x70);
  Renderer r(false, 3, 4);
  std::string out;
  r.render(s, out);
  EXPECT_EQ(printed(out), std::string(12, 'x'));
  r.resize(5, 10);
  std::string all;
  r.render(s, all);
  EXPECT_EQ(printed(all), std::string(50, 'x'));
  EXPECT_NE(all.find("\x1b[2J"), std::string::npos);
}

}  // namespace
