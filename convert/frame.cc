#include "convert/frame.h"

#include <cerrno>
#include <cstdio>

#include "btree/btree.h"
#include "convert/pipeline.h"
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

bool open_account(const char* datafile, const char* indexfile) {
  char found[256];
  const char* dat = find_nocase(datafile, found, sizeof found);
  if (bondfile.open(dat)) {
    char ifound[256];
    btree::open_index(find_nocase(indexfile, ifound, sizeof ifound), &bondindex, 1);
    return true;
  }
  // Only a missing file is created: a file that is there but cannot be
  // opened is the user's, and emptying it would lose it.
  if (errno == ENOENT && bondfile.create(dat)) {
    btree::make_index(indexfile, &bondindex, 1);
    return true;
  }
  return false;
}

void print_closing_text(const char* product) {
  std::printf(
      "The convert.asc file has now been created.\n\n"
      "Type in KAVLOAD to complete the conversion.\n\n"
      "The new file created will be TOVER8.DB, which\n"
      "can be renamed in NORVANE Version 8.\n\n"
      "If you get IMPORT: Key Violation, it means that you\n"
      "have more than one bond with the same Serial Number.\n"
      "You must either go back to an old version of %s\n"
      "to fix the duplicate or edit the CONVERT.ASC file with\n"
      "your favorite text editor.",
      product);
}

}  // namespace convert
