#include "convert/screens.h"

#include "winkit/console.h"
#include "winkit/winkit.h"

namespace convert {

int ch;

namespace {

// The screens' places.  The key prompt starts 19 columns from the right
// edge of the bottom row; the title window is 21 rows by 40 columns from
// column 20, its border double in cyan on blue.
constexpr char kKeyPrompt[] = "press any key ...";
constexpr int kKeyPromptFromRight = 19;
constexpr int kTitleCol = 20, kTitleRows = 21, kTitleCols = 40;
constexpr int kTitleBorderAttr = 0x13;
constexpr int kGreyScreen = 0x70;

void write_key_prompt(const char* text) {
  winkit::qwrite(winkit::qscr.vrows, winkit::qscr.vcols - kKeyPromptFromRight, -1, text);
}

}  // namespace

void waitkey() {
  write_key_prompt(kKeyPrompt);
  ch = winkit::read_key();
  if (ch == 0) ch = winkit::read_key();
}

void clear_key_prompt() {
  static constexpr char kBlank[] = "                 ";
  static_assert(sizeof kBlank == sizeof kKeyPrompt);
  write_key_prompt(kBlank);
}

namespace {

// The five lines of the ownership notice, centred on interior rows 10, 13,
// 14, 15 and 17 of the current window.
void write_notice() {
  static constexpr struct {
    int row;
    const char* text;
  } kNotice[] = {
      {10, "Conversion utility for bond records"},
      {13, "Copyright (c) the authors"},
      {14, "All rights reserved"},
      {15, "Provided as is, without warranty"},
      {17, "Keep a copy of your old files"},
  };
  for (const auto& line : kNotice) winkit::wwritec(line.row, line.text);
}

}  // namespace

void title_window(int row, int attr, const char* title, const char* version) {
  winkit::initwindow(kGreyScreen, 1, 0);
  winkit::setwindowmodes(winkit::kHideCursor | winkit::kZoom | winkit::kShadow);
  winkit::makewindow(row, kTitleCol, kTitleRows, kTitleCols, attr, kTitleBorderAttr, winkit::kBorderDouble, 1);
  winkit::wwritec(3, title);
  winkit::wwritec(7, version);
  write_notice();
  waitkey();
}

}  // namespace convert
