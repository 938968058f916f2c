// conv5: converts the version-5 bond file (pellin.dat and pellin.idx)
// into convert.asc; it asks nothing, and with --batch shows no screen.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "convert/frame.h"
#include "convert/options.h"
#include "convert/pipeline.h"
#include "platform/path.h"
#include "winkit/console.h"
#include "winkit/winkit.h"

namespace {

// Returns only when bondfile and bondindex are open.  The old console
// line comes only with the screens.
void openfiles(bool batch) {
  if (convert::open_account(convert::kBondRec5, convert::kV5Data, convert::kV5Index)) return;
  const int err = errno;
  if (!batch) std::printf("Unable to open bondfile\n");
  errno = err;
  convert::no_account(convert::kV5Data, false);
}

// The key prompt is left on the screen until the console is cleared.
void title_scr() {
  convert::title_window(3, 0x1F, "Pellin Conversion Utility", "Version 5.0 to Version 8");
  winkit::removewindow();
}

constexpr convert::Converter kConv5{
    "conv5", false,
    "Convert the version-5 bond file, pellin.dat with its index pellin.idx, into\n"
    "convert.asc for version 8's import.  It asks nothing; the title screen waits\n"
    "for a key unless --batch is given, which also makes the closing text and\n"
    "summary plain lines on standard output.  pellin.dat and pellin.idx are only\n"
    "read.\n",
    platform::kPathStyle == platform::PathStyle::windows
        ? "conv5 --batch -C \"C:\\My Bonds\\old files\" -o pellin.asc"
        : "conv5 --batch -C /path/to/old/files -o pellin.asc",
    &convert::kBondRec5};

}  // namespace

int main(int argc, char** argv) {
  const convert::CommandLine cl = convert::parse_command_line(kConv5, argc, argv);
  convert::apply_command_line(kConv5, cl, convert::kV5Account);
  convert::begin_run("conv5");
  if (cl.batch) {
    openfiles(true);
    convert::reports(convert::kBondRec5);
    convert::closefiles();
  } else {
    winkit::qinit();
    openfiles(false);
    title_scr();
    convert::reports(convert::kBondRec5);
    winkit::clear_console();
    convert::closefiles();
    winkit::clear_console();
  }
  return convert::finish_run("Pellin", convert::bondfile.name(), cl.batch);
}
