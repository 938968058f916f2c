// conv7's account window: where it stands, its colours and its words.
// The program opens it through open_account_window, and the kit's model
// test draws it from here, so the cells it pins are those of the program.
#ifndef CONV7_ACCOUNT_WINDOW_H
#define CONV7_ACCOUNT_WINDOW_H

#include "winkit/winkit.h"

namespace conv7 {

// A line of text at a row inside the window (row 1 is under the border),
// written from the window's second column.
struct WindowLine {
  int row;
  const char* text;
};

inline constexpr int kAccountTop = 5, kAccountLeft = 15, kAccountHeight = 13, kAccountWidth = 55;
inline constexpr int kAccountAttr = 0x1E, kAccountBorderAttr = 0x13;
inline constexpr int kAccountTextColumn = 2;
inline constexpr int kAccountWindowName = 4;  // makewindow's number for it
inline constexpr char kAccountTitle[] = " Enter Accounts ";
// The question; the name is typed right after its last line.
inline constexpr WindowLine kAccountQuestion[] = {
    {2, "Enter Account you wish to convert(ex Robin)"},
    {3, "to version 8: "},
};
// What the window says under the question.
inline constexpr WindowLine kAccountNotes[] = {
    {6, "Don't use any extensions (ex .dat) in your file"},
    {7, "because Norvane will add it.  Your account name"},
    {8, "can be up to 8 characters.  Enter BONDS if you wish"},
    {9, "to use your data from previous versions of Norvane."},
    {10, "Make sure that both your .dat and .idx files are "},
    {11, "in the current working directory. "},
};

// The window over the screen, its title on the top border, the question
// and the notes written, and the cursor where the name is typed (hidden
// until the field shows it).
inline void open_account_window() {
  winkit::setwindowmodes(winkit::kHideCursor);
  winkit::makewindow(kAccountTop, kAccountLeft, kAccountHeight, kAccountWidth, kAccountAttr, kAccountBorderAttr,
                     winkit::kBorderDouble, kAccountWindowName);
  winkit::titlewindow(winkit::kTitleTop, winkit::kTitleCentred, kAccountAttr, kAccountTitle);
  for (const WindowLine& l : kAccountQuestion) winkit::wwrite(l.row, kAccountTextColumn, l.text);
  winkit::gotoeos();
  for (const WindowLine& l : kAccountNotes) winkit::wwrite(l.row, kAccountTextColumn, l.text);
}

}  // namespace conv7

#endif
