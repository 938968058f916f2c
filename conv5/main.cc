// conv5: converts the version-5 bond file (pellin.dat and pellin.idx)
// into convert.asc; it asks nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "convert/frame.h"
#include "convert/pipeline.h"
#include "winkit/console.h"
#include "winkit/winkit.h"

namespace {

// Returns only when bondfile and bondindex are open.
void openfiles() {
  if (convert::open_account(convert::kBondRec5, "pellin.dat", "pellin.idx")) return;
  const int err = errno;
  std::printf("Unable to open bondfile\n");
  errno = err;
  convert::no_account("pellin.dat", false);
}

// The key prompt is left on the screen until the console is cleared.
void title_scr() {
  convert::title_window(3, 0x1F, "Pellin Conversion Utility", "Version 5.0 to Version 8");
  winkit::removewindow();
}

}  // namespace

int main() {
  convert::begin_run("conv5");
  winkit::qinit();
  openfiles();
  title_scr();
  convert::reports(convert::kBondRec5);
  winkit::clear_console();
  convert::closefiles();
  winkit::clear_console();
  convert::print_closing_text("Pellin");
  convert::print_summary(convert::bondfile.name());
  return 0;
}
