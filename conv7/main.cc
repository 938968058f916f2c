// conv7: converts one version-7 account (<ACCOUNT>.dat and <ACCOUNT>.idx)
// into convert.asc, through a title window and an account prompt.
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/frame.h"
#include "convert/pipeline.h"
#include "winkit/console.h"
#include "winkit/winkit.h"

namespace {

using convert::waitkey;

void title_scr() {
  convert::title_window(2, 0x1E, "Norvane Conversion Utility", "Version 7.0 to Version 8");
  winkit::qwrite(winkit::qscr.vrows, winkit::qscr.vcols - 19, -1, "                 ");
  winkit::removewindow();
}

// The most bytes a typed character takes (UTF-8).
constexpr int kCharBytes = 4;
// The account name is cut to this many characters.
constexpr int kNameChars = 8;
// Room for a file name of the account: the name, an extension and a NUL.
constexpr std::size_t kFileNameCap = kNameChars * kCharBytes + 5;

// One line of input; its first length characters are kept in mes, which
// has room for length * kCharBytes bytes and a NUL.  False when the user
// gave up (Esc, Ctrl-D) or the input ended.
bool getstring(char* mes, int length) {
  std::string line;
  const bool ok = winkit::read_field(line, static_cast<std::size_t>(length));
  assert(line.size() <= static_cast<std::size_t>(length) * kCharBytes);
  std::memcpy(mes, line.data(), line.size());
  mes[line.size()] = '\0';
  return ok;
}

// The old failure text under the prompt, then the plain line for every
// mode and exit status 1.  datafile is null when no name was given: an
// empty line, or the user gave up at the prompt (explain false: then the
// failure text and its key wait are skipped).  The way out of the account
// prompt, whatever form the prompt takes.
[[noreturn]] void account_not_found(const char* datafile, bool explain = true) {
  const int err = errno;
  winkit::wclrscr();
  if (explain) {
    winkit::wwritec(4, "Unable to open up this file.");
    winkit::wwritec(5, "Be sure not to put on the extension.");
    waitkey();
    winkit::wclrscr();
  }
  winkit::clear_console();
  errno = err;
  convert::no_account(datafile, true);
}

// Returns only when bondfile and bondindex are open.
void openfiles(char* indexfile) {
  char namefile[kNameChars * kCharBytes + 1];
  char datafile[kFileNameCap];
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
  const bool given = getstring(namefile, kNameChars);
  // Bytes of other characters stay as typed: the name opens the file named.
  for (char* p = namefile; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  std::snprintf(datafile, sizeof datafile, "%s.dat", namefile);
  std::snprintf(indexfile, kFileNameCap, "%s.idx", namefile);
  winkit::removewindow();
  if (!given) account_not_found(nullptr, false);
  if (namefile[0] == '\0') account_not_found(nullptr);
  if (!convert::open_account(convert::kBondRec, datafile, indexfile)) account_not_found(datafile);
}

void editscreen() { convert::reports(convert::kBondRec); }

}  // namespace

int main() {
  char indexfile[kFileNameCap];
  convert::begin_run("conv7");
  winkit::qinit();
  title_scr();
  openfiles(indexfile);
  editscreen();
  convert::closefiles();
  winkit::clear_console();
  convert::print_closing_text("Norvane");
  convert::print_summary(convert::bondfile.name());
  return 0;
}
