// conv7: converts one version-7 account (<ACCOUNT>.dat and <ACCOUNT>.idx)
// into convert.asc, through a title window and an account prompt, or
// without them for the ACCOUNT given on the command line.
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "conv7/account_window.h"
#include "convert/frame.h"
#include "convert/options.h"
#include "convert/pipeline.h"
#include "platform/path.h"
#include "winkit/console.h"
#include "winkit/winkit.h"

namespace {

using convert::waitkey;

void title_scr() {
  convert::title_window(2, 0x1E, "Norvane Conversion Utility", "Version 7.0 to Version 8");
  convert::clear_key_prompt();
  winkit::removewindow();
}

// The most bytes a typed character takes (UTF-8).
constexpr int kCharBytes = 4;
// The account name is cut to this many characters.
constexpr int kNameChars = 8;
// Room for a file name of the account: the name, an extension and a NUL.
constexpr std::size_t kFileNameCap = convert::kAccountFileCap;
static_assert(kFileNameCap == kNameChars * kCharBytes + 5);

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
  conv7::open_account_window();
  const bool given = getstring(namefile, kNameChars);
  convert::account_files(namefile, datafile, indexfile);
  winkit::removewindow();
  if (!given) account_not_found(nullptr, false);
  if (namefile[0] == '\0') account_not_found(nullptr);
  if (!convert::open_account(convert::kBondRec, datafile, indexfile)) account_not_found(datafile);
}

void editscreen() { convert::reports(convert::kBondRec); }

constexpr convert::Converter kConv7{
    "conv7", true,
    "Convert a version-7 account, ACCOUNT.dat with its index ACCOUNT.idx, into\n"
    "convert.asc for version 8's import.  Without ACCOUNT the title and account\n"
    "screens ask for it; with it nothing is asked, nothing is read from standard\n"
    "input and the closing text and summary are plain lines on standard output.\n"
    "ACCOUNT may be the path of its .dat or .idx file: the account in that folder.\n"
    "The account's files are only read.\n",
    platform::kPathStyle == platform::PathStyle::windows ? "conv7 -C \"C:\\My Bonds\\old files\" ROBIN"
                                                         : "conv7 -C /path/to/old/files ROBIN",
    &convert::kBondRec};

}  // namespace

int main(int argc, char** argv) {
  const convert::CommandLine cl = convert::parse_command_line(kConv7, argc, argv);
  convert::apply_command_line(kConv7, cl, nullptr);
  char indexfile[kFileNameCap];
  convert::begin_run("conv7");
  if (cl.batch) {
    convert::open_named(cl.account, indexfile);
    editscreen();
    convert::closefiles();
  } else {
    winkit::qinit();
    title_scr();
    openfiles(indexfile);
    editscreen();
    convert::closefiles();
    winkit::clear_console();
  }
  return convert::finish_run("Norvane", convert::bondfile.name(), cl.batch);
}
