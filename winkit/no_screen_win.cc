// A stand-in for the screens on a system without a console layer yet:
// the converters' batch mode needs none of it; anything that would show a
// screen stops with a line that says how to run without one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "winkit/console.h"
#include "winkit/winkit.h"

namespace winkit {
namespace {

[[noreturn]] void no_screen() {
  std::fflush(stdout);
  std::fputs("this build shows no screens; give the account (conv7 ACCOUNT) or --batch (conv5)\n", stderr);
  std::exit(2);
}

}  // namespace

QSCR qscr{25, 80};

void qinit() { no_screen(); }
void initwindow(int, int, int) { no_screen(); }
void setwindowmodes(int) { no_screen(); }
void makewindow(int, int, int, int, int, int, int, int) { no_screen(); }
void titlewindow(int, int, int, const char*) { no_screen(); }
void wwrite(int, int, const char*) { no_screen(); }
void wwritec(int, const char*) { no_screen(); }
void gotoeos() { no_screen(); }
void removewindow() { no_screen(); }
void wclrscr() { no_screen(); }
void qwrite(int, int, int, const char*) { no_screen(); }
int read_key() { no_screen(); }
bool read_line(char*, std::size_t) { no_screen(); }
bool read_field(std::string&, std::size_t) { no_screen(); }
void clear_console() { no_screen(); }

}  // namespace winkit
