// conv7: converts one version-7 account (<ACCOUNT>.dat and <ACCOUNT>.idx)
// into convert.asc, through a title window and an account prompt.
#include <cstdio>
#include <cstring>

#include "convert/frame.h"
#include "convert/pipeline.h"
#include "winkit/console.h"
#include "winkit/winkit.h"

namespace {

using convert::waitkey;

void title_scr() {
  convert::title_window(2, 0x1E, "Norvane Conversion Utility", "Version 7.0 to Version 8");
  convert::clear_key_prompt();
  winkit::removewindow();
}

// One line of input; its first length characters are kept in mes.
void getstring(char* mes, int length) {
  winkit::read_line(mes, static_cast<std::size_t>(length) + 1);
}

// 1 when bondfile and bondindex are open; 0 when the data file can be
// neither opened nor created.
int openfiles(char* indexfile) {
  char namefile[9];
  char datafile[14];
  winkit::setwindowmodes(winkit::kHideCursor);
  winkit::makewindow(5, 15, 13, 55, 0x1E, 0x13, winkit::kBorderDouble, 4);
  winkit::titlewindow(winkit::kTitleTop, winkit::kTitleCentred, 0x1E, " Enter Accounts ");
  winkit::wwrite(2, 2, "Enter Account you wish to convert(ex Robin)");
  winkit::wwrite(3, 2, "to version 8: ");
  winkit::gotoeos();
  winkit::wwrite(6, 2, "Don't use any extensions (ex .dat) in your file");
  winkit::wwrite(7, 2, "because Norvane will add it.  Your account name");
  winkit::wwrite(8, 2, "can be up to 8 characters.  Enter BONDS if you wish");
  winkit::wwrite(9, 2, "to use your data from previous versions of Norvane.");
  winkit::wwrite(10, 2, "Make sure that both your .dat and .idx files are ");
  winkit::wwrite(11, 2, "in the current working directory. ");
  getstring(namefile, 8);
  for (char* p = namefile; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  std::snprintf(datafile, sizeof datafile, "%s.dat", namefile);
  std::snprintf(indexfile, 13, "%s.idx", namefile);
  winkit::removewindow();
  if (convert::open_account(datafile, indexfile)) return 1;
  winkit::wclrscr();
  winkit::wwritec(4, "Unable to open up this file.");
  winkit::wwritec(5, "Be sure not to put on the extension.");
  waitkey();
  winkit::wclrscr();
  return 0;
}

void editscreen() { convert::reports(convert::kBondRec); }

}  // namespace

int main() {
  char indexfile[13];
  winkit::qinit();
  title_scr();
  int opensw = openfiles(indexfile);
  if (opensw == 1) {
    editscreen();
    convert::closefiles();
    winkit::clear_console();
    convert::print_closing_text("Norvane");
    return 0;
  }
  winkit::clear_console();
  return 0;
}
