// The text-window kit: a screen model of code-page-437 cells with
// attributes, windows with borders, shadows and titles drawn into it, and a
// terminal renderer that shows the model on the user's terminal.
//
// Rows and columns count from 1.  Inside a window, text coordinates count
// from the interior's top-left cell as (1, 1).  An attribute byte holds the
// background colour in its high nibble and the foreground in its low one.
#ifndef WINKIT_WINKIT_H
#define WINKIT_WINKIT_H

namespace winkit {

// The size of the current text screen.
struct QSCR {
  int vrows;
  int vcols;
};
extern QSCR qscr;

// Mode bits for setwindowmodes, summed: they apply to the next window.
inline constexpr int kHideCursor = 0x80;  // cursor hidden while the window is on top
inline constexpr int kZoom = 0x10;        // the window opens growing from its centre
inline constexpr int kShadow = 0x08;      // a shadow right of and below the window

// Border styles for makewindow's brdrsel; any other value draws none.
inline constexpr int kBorderNone = 0;
inline constexpr int kBorderSingle = 1;
inline constexpr int kBorderDouble = 2;
inline constexpr int kBorderDoubleAcross = 3;  // double top and bottom, single sides
inline constexpr int kBorderSingleAcross = 4;  // single top and bottom, double sides

// titlewindow's toporbottom: the top border row, any other value the bottom
// one; its justify: centred over the interior, any other value from its left.
inline constexpr int kTitleTop = 4;
inline constexpr int kTitleCentred = 11;

void qinit();
void initwindow(int wattr, int clearscr, int cursorok);
void setwindowmodes(int sumofmodes);
void makewindow(int row, int col, int rows, int cols, int wattr, int battr,
                int brdrsel, int windowname);
void titlewindow(int toporbottom, int justify, int titleattr, const char* title);
void wwrite(int row, int col, const char* astr);
void wwritec(int row, const char* astr);
void gotoeos();
void removewindow();
void wclrscr();
void qwrite(int row, int col, int attr, const char* text);

class Screen;
// The kit's screen model (see winkit/screen.h), for tests and tools.
const Screen& screen_model();
// qinit with a model of rows x cols and no terminal at all: nothing is
// drawn, no terminal setting is touched, and keys and lines come from
// standard input as a plain stream.
void qinit_model(int rows, int cols);

}  // namespace winkit

#endif
