// The screens of the converters, cell by cell, in the kit's model.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "conv7/account_window.h"
#include "winkit/screen.h"
#include "winkit/winkit.h"

namespace {

using winkit::Cell;
using winkit::Screen;

// The kit's model is shared by the tests, so what is read here is the state the last kit call
// left.
const Screen& model() { return winkit::screen_model(); }

// The cells hold code page 437 codes, not UTF-8: a border cell comes back as one high byte.
// Callers keep col + len - 1 within the row.
std::string text_at(int row, int col, int len) {
  std::string s;
  for (int c = col; c < col + len; ++c) s += static_cast<char>(model().at(row, c).ch);
  return s;
}

// What every cell must hold: a function of the position.
void expect_screen(const std::function<Cell(int, int)>& want) {
  int wrong = 0;
  for (int r = 1; r <= model().rows(); ++r)
    for (int c = 1; c <= model().cols(); ++c) {
      Cell w = want(r, c), got = model().at(r, c);
      // The count goes up for each wrong cell but the first five are reported, so a window drawn
      // one column off does not flood the log.
      if (!(w == got) && ++wrong <= 5)
        ADD_FAILURE() << "cell (" << r << "," << c << "): char 0x" << std::hex
                      << int(got.ch) << " attr 0x" << int(got.attr) << ", want char 0x"
                      << int(w.ch) << " attr 0x" << int(w.attr);
    }
  EXPECT_EQ(wrong, 0);
}

// Characters and attributes, row by row, without the cursor; tests that care about the cursor
// check it apart.
std::vector<Cell> snapshot() {
  std::vector<Cell> cells;
  for (int r = 1; r <= model().rows(); ++r)
    for (int c = 1; c <= model().cols(); ++c) cells.push_back(model().at(r, c));
  return cells;
}

// The numbers callers pass, as the old kit defined them.
static_assert(winkit::kHideCursor == 0x80 && winkit::kZoom == 0x10 && winkit::kShadow == 0x08);
static_assert(winkit::kBorderNone == 0 && winkit::kBorderSingle == 1 && winkit::kBorderDouble == 2 &&
              winkit::kBorderDoubleAcross == 3 && winkit::kBorderSingleAcross == 4);
static_assert(winkit::kTitleTop == 4 && winkit::kTitleCentred == 11);

class Model : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size has to be set first, because initwindow covers the whole of it with the base
    // window, blanks in 0x70. Some tests end with windows still open, so each one starts from here
    // again.
    winkit::qinit_model(25, 80);
    winkit::initwindow(0x70, 1, 0);
  }
};

// interior_row is what wwritec is given; the other two numbers say where the text must land. With
// the top border on row 2, interior row 3 is screen row 5. The interior runs from column 21 to 58,
// 38 cells, so a text of 26 starts at 21 + (38 - 26) / 2 = 27. An odd remainder rounds to the
// left: three characters start at 21 + 35 / 2 = 38.
struct CentredLine {
  int interior_row;
  const char* text;
  int screen_row, first_col;
};

struct TitleCase {
  const char* name;
  int row;    // makewindow's top row
  int wattr;  // interior attribute
  std::vector<CentredLine> lines;
};

class TitleWindow : public Model, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleWindow, BorderInteriorShadowAndCentredTextAtTheirCells) {
  const TitleCase& tc = GetParam();
  // The modes go before makewindow, since they govern the window opened next.
  winkit::setwindowmodes(winkit::kHideCursor | winkit::kZoom | winkit::kShadow);
  winkit::makewindow(tc.row, 20, 21, 40, tc.wattr, 0x13, winkit::kBorderDouble, 1);
  for (const auto& l : tc.lines) winkit::wwritec(l.interior_row, l.text);

  // The 21 rows and 40 columns include the border, so the last row is tc.row + 20 and the last
  // column 59.
  const int top = tc.row, bottom = tc.row + 20;
  expect_screen([&](int r, int c) -> Cell {
    if (r >= top && r <= bottom && c >= 20 && c <= 59) {
      std::uint8_t ch = ' ';
      if (r == top) ch = c == 20 ? 0xC9 : c == 59 ? 0xBB : 0xCD;
      else if (r == bottom) ch = c == 20 ? 0xC8 : c == 59 ? 0xBC : 0xCD;
      else if (c == 20 || c == 59) ch = 0xBA;
      else {
        for (const auto& l : tc.lines)
          if (r == l.screen_row && c >= l.first_col &&
              c < l.first_col + static_cast<int>(std::strlen(l.text)))
            ch = static_cast<std::uint8_t>(l.text[c - l.first_col]);
        return Cell{ch, static_cast<std::uint8_t>(tc.wattr)};
      }
      return Cell{ch, 0x13};
    }
    // The shadow is two columns wide on the right and one row high below, shifted by one row and
    // two columns. For a window on rows 2 to 22 it covers columns 60 and 61 on rows 3 to 22, then
    // columns 22 to 61 on row 23.
    bool right_shadow = (c == 60 || c == 61) && r >= top + 1 && r <= bottom;
    bool bottom_shadow = r == bottom + 1 && c >= 22 && c <= 61;
    if (right_shadow || bottom_shadow) return Cell{' ', 0x00};
    return Cell{' ', 0x70};
  });
  EXPECT_FALSE(model().cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Converters, TitleWindow,
    ::testing::Values(
        TitleCase{"version7", 2, 0x1E,
                  {{3, "Norvane Conversion Utility", 5, 27},
                   {7, "Version 7.0 to Version 8", 9, 28},
                   {10, "ab", 12, 39},
                   {17, "odd", 19, 38}}},
        TitleCase{"version5", 3, 0x1F,
                  {{3, "Pellin Conversion Utility", 6, 27},
                   {7, "Version 5.0 to Version 8", 10, 28}}}),
    [](const auto& info) { return std::string(info.param.name); });

using conv7::open_account_window;

// conv7's account window, drawn as the program draws it: its title
// centred on the top border in the inside's colour, every line at its row
// from the second column, the cursor after the question.
TEST_F(Model, AccountWindowTitleStandsOnTheBorderAndCursorAfterThePrompt) {
  open_account_window();
  const int title_len = static_cast<int>(std::strlen(conv7::kAccountTitle));
  // The title is centred over the full width, borders included. The fixed 34 below keeps a change
  // to the constants from moving the title and the expectation together.
  const int title_col = conv7::kAccountLeft + (conv7::kAccountWidth - title_len) / 2;
  EXPECT_EQ(title_col, 34);  // the title's cell as conv7 has always put it
  EXPECT_EQ(text_at(5, title_col, title_len), conv7::kAccountTitle);
  for (int c = title_col; c < title_col + title_len; ++c) EXPECT_EQ(model().at(5, c).attr, 0x1E) << c;
  // The cells on both sides of the title are still border line in the border's own attribute, so
  // the title brings no padding with it.
  EXPECT_EQ(model().at(5, title_col - 1).ch, 0xCD);
  EXPECT_EQ(model().at(5, title_col - 1).attr, 0x13);
  EXPECT_EQ(model().at(5, title_col + title_len).ch, 0xCD);
  EXPECT_EQ(model().at(5, 15).ch, 0xC9);
  EXPECT_EQ(model().at(5, 69).ch, 0xBB);
  EXPECT_EQ(model().at(17, 15).ch, 0xC8);
  EXPECT_EQ(model().at(17, 69).ch, 0xBC);
  for (std::span<const conv7::WindowLine> lines : {std::span<const conv7::WindowLine>(conv7::kAccountQuestion),
                                                   std::span<const conv7::WindowLine>(conv7::kAccountNotes)})
    for (const conv7::WindowLine& l : lines) {
      const int len = static_cast<int>(std::strlen(l.text));
      EXPECT_EQ(text_at(5 + l.row, 17, len), l.text) << l.row;
      EXPECT_EQ(model().at(5 + l.row, 17).attr, 0x1E) << l.row;
      // A blank right after the text shows that nothing longer was written there.
      EXPECT_EQ(model().at(5 + l.row, 17 + len).ch, ' ') << l.row;
    }
  // Later writes leave the cursor where gotoeos put it.
  EXPECT_EQ(model().cursor_row(), 8);
  EXPECT_EQ(model().cursor_col(), 31);
  EXPECT_FALSE(model().cursor_visible());
  // No shadow without the mode bit.
  EXPECT_EQ(model().at(6, 70).attr, 0x70);
  // Both cells lie just outside the border, at places a shadow would darken: right of column 69,
  // and below row 17 from two columns in.
  EXPECT_EQ(model().at(18, 17).attr, 0x70);
}

TEST_F(Model, RemovalRestoresEveryCellAndTheCursorOfTheWindowBelow) {
  const auto grey = snapshot();
  winkit::setwindowmodes(winkit::kHideCursor | winkit::kZoom | winkit::kShadow);
  winkit::makewindow(2, 20, 21, 40, 0x1E, 0x13, winkit::kBorderDouble, 1);
  winkit::wwritec(3, "Norvane Conversion Utility");
  winkit::wwrite(5, 2, "x");
  winkit::gotoeos();
  const auto title = snapshot();
  // A second window overlapping the first and its shadow.
  winkit::setwindowmodes(winkit::kShadow);
  // It covers rows 15 to 22 and columns 50 to 69, so it hides part of the first window, which ends
  // at column 59, and of its shadow in columns 60 and 61.
  winkit::makewindow(15, 50, 8, 20, 0x4F, 0x4E, winkit::kBorderSingle, 2);
  EXPECT_TRUE(model().cursor_visible());
  winkit::removewindow();
  EXPECT_EQ(snapshot(), title);
  // The "x" went to interior row 5, column 2, which is screen row 7, column 22; gotoeos had put
  // the cursor one cell after it.
  EXPECT_EQ(model().cursor_row(), 7);
  EXPECT_EQ(model().cursor_col(), 23);
  EXPECT_FALSE(model().cursor_visible());
  // Row 25 lies below the window and its shadow. Writing blanks with -1 puts back the characters
  // and leaves the attributes alone, so the screen can still equal the grey one.
  winkit::qwrite(25, 61, -1, "press any key ...");
  winkit::qwrite(25, 61, -1, "                 ");
  winkit::removewindow();
  EXPECT_EQ(snapshot(), grey);
  EXPECT_EQ(model().cursor_row(), 1);
  EXPECT_EQ(model().cursor_col(), 1);
  EXPECT_TRUE(model().cursor_visible());
  winkit::removewindow();  // the base window stays
  EXPECT_EQ(snapshot(), grey);
}

TEST_F(Model, QwriteWithMinusOneKeepsEachCellsAttribute) {
  winkit::setwindowmodes(winkit::kShadow);
  winkit::makewindow(20, 50, 5, 12, 0x1E, 0x13, winkit::kBorderDouble, 1);  // shadow on row 25
  winkit::qwrite(25, 40, -1, "press any key ...");
  EXPECT_EQ(text_at(25, 40, 17), "press any key ...");
  // The window spans columns 50 to 61, so its shadow on row 25 starts at column 52, under the last
  // five characters of the text.
  for (int c = 40; c <= 56; ++c)
    EXPECT_EQ(model().at(25, c).attr, c >= 52 ? 0x00 : 0x70) << c;
  winkit::qwrite(25, 40, 0x4F, "ab");
  EXPECT_EQ(model().at(25, 41).attr, 0x4F);
  EXPECT_EQ(model().at(25, 42).attr, 0x70);
}

TEST_F(Model, UnopenableFileTextsAreCentredOnTheClearedScreen) {
  open_account_window();
  winkit::removewindow();
  // Something to clear, with the cursor away from the corner, so that the checks after wclrscr
  // cannot pass by themselves.
  winkit::wwrite(3, 3, "junk");
  winkit::gotoeos();
  winkit::wclrscr();
  EXPECT_EQ(model().cursor_row(), 1);
  EXPECT_EQ(model().cursor_col(), 1);
  winkit::wwritec(4, "Unable to open up this file.");
  winkit::wwritec(5, "Be sure not to put on the extension.");
  // The base window has no border, so centring uses all 80 columns: 28 characters start at 1 + 52
  // / 2 = 27, and 36 at 1 + 44 / 2 = 23.
  EXPECT_EQ(text_at(4, 27, 28), "Unable to open up this file.");
  EXPECT_EQ(model().at(4, 26).ch, ' ');
  EXPECT_EQ(text_at(5, 23, 36), "Be sure not to put on the extension.");
  winkit::wclrscr();
  expect_screen([](int, int) { return Cell{' ', 0x70}; });
}

TEST_F(Model, WindowsAndTextsOffTheScreenAreClipped) {
  const auto grey = snapshot();
  winkit::setwindowmodes(winkit::kHideCursor | winkit::kZoom | winkit::kShadow);
  winkit::makewindow(20, 70, 10, 20, 0x1E, 0x13, winkit::kBorderDouble, 1);
  // The window would reach row 29 and column 89. Where the screen cuts it off there is plain
  // border line, not a corner moved inwards.
  EXPECT_EQ(model().at(20, 70).ch, 0xC9);
  EXPECT_EQ(model().at(20, 80).ch, 0xCD);
  EXPECT_EQ(model().at(25, 70).ch, 0xBA);
  EXPECT_EQ(model().at(25, 71).attr, 0x1E);
  winkit::titlewindow(winkit::kTitleTop, winkit::kTitleCentred, 0x1F, std::string(100, 'T').c_str());
  EXPECT_EQ(model().at(20, 70).ch, 0xC9);  // the title stays off the corner
  winkit::wwrite(1, 1, std::string(200, 'x').c_str());
  winkit::wwritec(50, "far below");
  winkit::gotoeos();
  // The text before it was clipped, yet the cursor must stay on a cell that exists.
  EXPECT_TRUE(model().contains(model().cursor_row(), model().cursor_col()));
  winkit::qwrite(0, -5, 0x4F, "off the top");
  winkit::qwrite(26, 1, 0x4F, "off the bottom");
  winkit::qwrite(1, 75, 0x4F, "past the right edge");
  EXPECT_EQ(text_at(1, 75, 6), "past t");
  winkit::makewindow(-3, -5, 10, 10, 0x2F, 0x2E, winkit::kBorderDouble, 2);
  // Ten rows from -3 and ten columns from -5 end at row 6 and column 4, so the lower right corner
  // is in view.
  EXPECT_EQ(model().at(6, 4).ch, 0xBC);
  // Position plus size goes past INT_MAX here, so the clipping must not work the far edge out in
  // plain int.
  winkit::makewindow(INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, 0x1E, 0x13, winkit::kBorderDouble, 3);
  winkit::makewindow(INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX, 0x1E, 0x13, winkit::kBorderDouble, 3);
  winkit::wclrscr();
  winkit::removewindow();
  winkit::removewindow();
  winkit::removewindow();
  // Three of the four windows are gone. The text on row 1 was written straight to the screen, so
  // it is wiped by hand: the write with -1 keeps its 0x4F, and the second one restores 0x70.
  winkit::qwrite(1, 75, -1, "      ");
  winkit::qwrite(1, 75, 0x70, "      ");
  winkit::removewindow();
  EXPECT_EQ(snapshot(), grey);
}

// Every border style's six characters at their cells; other selectors
// draw no border and leave the ring to the interior.
TEST_F(Model, EachBorderStyleDrawsItsCharacters) {
  struct Case {
    int brdrsel;
    std::uint8_t tl, horiz, tr, vert, bl, br;  // all ' ': no border
  } cases[] = {
      {winkit::kBorderSingle, 0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9},
      {winkit::kBorderDouble, 0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC},
      {winkit::kBorderDoubleAcross, 0xD5, 0xCD, 0xB8, 0xB3, 0xD4, 0xBE},
      {winkit::kBorderSingleAcross, 0xD6, 0xC4, 0xB7, 0xBA, 0xD3, 0xBD},
      {winkit::kBorderNone, ' ', ' ', ' ', ' ', ' ', ' '},
      {5, ' ', ' ', ' ', ' ', ' ', ' '},
      {-1, ' ', ' ', ' ', ' ', ' ', ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brdrsel);
    winkit::setwindowmodes(0);
    winkit::makewindow(3, 10, 4, 6, 0x1E, 0x13, c.brdrsel, 1);
    // Without a border the outer ring belongs to the interior and takes its attribute.
    const std::uint8_t ring = c.tl == ' ' ? 0x1E : 0x13;
    // The window covers rows 3 to 6 and columns 10 to 15; the cells are its four corners and one
    // from each side.
    for (auto [r, col, ch] : {std::tuple{3, 10, c.tl}, {3, 11, c.horiz}, {3, 15, c.tr}, {4, 10, c.vert},
                              {5, 15, c.vert}, {6, 10, c.bl}, {6, 12, c.horiz}, {6, 15, c.br}}) {
      EXPECT_EQ(model().at(r, col).ch, ch) << r << "," << col;
      EXPECT_EQ(model().at(r, col).attr, ring) << r << "," << col;
    }
    winkit::removewindow();
  }
}

TEST(ModelSize, QscrHoldsTheSizeAndTheWholeScreenIsTheBaseWindow) {
  winkit::qinit_model(50, 132);
  EXPECT_EQ(winkit::qscr.vrows, 50);
  EXPECT_EQ(winkit::qscr.vcols, 132);
  winkit::initwindow(0x70, 1, 0);
  EXPECT_EQ(model().at(50, 132).attr, 0x70);
  winkit::wwritec(1, "ab");
  // Two characters in 132 columns start at 1 + 130 / 2 = 66.
  EXPECT_EQ(text_at(1, 66, 2), "ab");
}

// A terminal made larger: every cell keeps its place, the new ones take
// the blank given, and a smaller size leaves the grid as it is.
TEST(ModelSize, GrowingKeepsTheCellsWhereTheyAre) {
  Screen s(2, 3);
  s.put(1, 1, 'a', 0x1E);
  s.put(2, 3, 'z', 0x4F);
  s.grow(3, 5, Cell{' ', 0x70});
  ASSERT_EQ(s.rows(), 3);
  ASSERT_EQ(s.cols(), 5);
  EXPECT_EQ(s.at(1, 1), (Cell{'a', 0x1E}));
  // Copying the cells in one run without regard to the new width would fail here: the sixth cell
  // of a grid three wide is (2,3), but in one five wide it is (2,1).
  EXPECT_EQ(s.at(2, 3), (Cell{'z', 0x4F}));
  // An old cell nobody wrote keeps its default value and does not take the new blank.
  EXPECT_EQ(s.at(1, 2), Cell{});
  for (const auto& [r, c] : {std::pair{1, 4}, std::pair{2, 5}, std::pair{3, 1}, std::pair{3, 5}})
    EXPECT_EQ(s.at(r, c), (Cell{' ', 0x70})) << r << "," << c;
  s.grow(1, 1, Cell{});
  EXPECT_EQ(s.rows(), 3);
  EXPECT_EQ(s.cols(), 5);
  EXPECT_EQ(s.at(3, 5), (Cell{' ', 0x70}));
}

}  // namespace
