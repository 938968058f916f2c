// Shows the version-7 title screen and account window as the converter
// does, then prints the line typed.  With the argument "stop" it ends
// after the account window the way the index library stops a run: one
// line on standard output and exit status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "winkit/console.h"
#include "winkit/winkit.h"

namespace {

void waitkey() {
  winkit::qwrite(winkit::qscr.vrows, winkit::qscr.vcols - 19, -1,
                 "press any key ...");
  int ch = winkit::read_key();
  if (ch == 0) winkit::read_key();
}

void title_scr() {
  winkit::initwindow(0x70, 1, 0);
  winkit::setwindowmodes(152);
  winkit::makewindow(2, 20, 21, 40, 0x1E, 0x13, 2, 1);
  winkit::wwritec(3, "Norvane Conversion Utility");
  winkit::wwritec(7, "Version 7.0 to Version 8");
  winkit::wwritec(10, "This utility and its data formats");
  winkit::wwritec(13, "are the property of their owner.");
  winkit::wwritec(14, "It is provided to carry your bonds");
  winkit::wwritec(15, "into version 8; use it for nothing");
  winkit::wwritec(17, "else.  All rights reserved.");
  waitkey();
  winkit::qwrite(winkit::qscr.vrows, winkit::qscr.vcols - 19, -1,
                 "                 ");
  winkit::removewindow();
}

void account_window(char* name, std::size_t cap) {
  winkit::setwindowmodes(128);
  winkit::makewindow(5, 15, 13, 55, 0x1E, 0x13, 2, 4);
  winkit::titlewindow(4, 11, 0x1E, " Enter Accounts ");
  winkit::wwrite(2, 2, "Enter Account you wish to convert(ex Robin)");
  winkit::wwrite(3, 2, "to version 8: ");
  winkit::gotoeos();
  winkit::wwrite(6, 2, "Don't use any extensions (ex .dat) in your file");
  winkit::wwrite(7, 2, "because Norvane will add it.  Your account name");
  winkit::wwrite(8, 2, "can be up to 8 characters.  Enter BONDS if you wish");
  winkit::wwrite(9, 2, "to use your data from previous versions of Norvane.");
  winkit::wwrite(10, 2, "Make sure that both your .dat and .idx files are ");
  winkit::wwrite(11, 2, "in the current working directory. ");
  winkit::read_line(name, cap);
  winkit::removewindow();
}

}  // namespace

int main(int argc, char** argv) {
  bool stop = argc > 1 && std::strcmp(argv[1], "stop") == 0;
  winkit::qinit();
  title_scr();
  char name[64];
  account_window(name, sizeof name);
  if (stop) {
    std::printf("\n  %s - Record Number %ld\n", "ERROR - CANNOT OPEN/CLOSE FILE", 0L);
    std::exit(1);
  }
  winkit::clear_console();
  std::printf("got: %s\n", name);
  return 0;
}
