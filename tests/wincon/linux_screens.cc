// The screens of the Linux programs, in a terminal emulator, written in
// console_host's form (cursor line, each row's text, each row's
// attributes) so that the test in wine's console window can compare the
// Windows programs' screens with them cell for cell.
//   linux_screens CONV7 CONV5 ACCOUNT_DIR OUT_DIR
// ACCOUNT_DIR holds ROBIN and pellin; OUT_DIR gets conv7-title.txt,
// conv7-account.txt, conv7-prompt.txt and conv5-title.txt.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/pty_harness.h"
#include "winkit/colour.h"

namespace {

// The old attribute of a cell the renderer drew: palette indexes in SGR
// order back to DOS's (the swap of blue and red is its own inverse), the
// bright ranges as the intensity bits.
int dos_attribute(const pty_harness::Cell& c) {
  if (c.fg < 0 || c.bg < 0) return 0x07;  // never drawn
  return winkit::sgr_index(c.fg & 7) | (c.fg & 8) | winkit::sgr_index(c.bg & 7) << 4 |
         ((c.bg & 8) ? 0x80 : 0);
}

bool dump(const pty_harness::Session& s, const std::string& path) {
  std::string text, attrs;
  char line[64];
  std::snprintf(line, sizeof line, "cursor %d %d %s\n", s.cursor_row(), s.cursor_col(),
                s.cursor_visible() ? "shown" : "hidden");
  text = line;
  for (int r = 1; r <= 25; ++r) {
    text += s.row_text(r) + "\n";
    for (int c = 1; c <= 80; ++c) {
      std::snprintf(line, sizeof line, "%02x", dos_attribute(s.cell(r, c)));
      attrs += line;
    }
    attrs += "\n";
  }
  std::ofstream out(path, std::ios::binary);
  out << text << attrs;
  return static_cast<bool>(out);
}

bool fail(const char* what) {
  std::fprintf(stderr, "linux_screens: %s\n", what);
  return false;
}

bool screens(const std::string& conv7, const std::string& conv5, const std::string& dir,
             const std::string& out) {
  pty_harness::Options o;
  o.cwd = dir;
  {
    pty_harness::Session s({conv7}, o);
    if (!s.wait_for_text("press any key ...")) return fail("no conv7 title screen");
    if (!dump(s, out + "/conv7-title.txt")) return fail("cannot write");
    s.send(" ");
    // Whole: the last line written, and the field waiting with its cursor.
    if (!s.wait_until([&] {
          return s.screen_contains("in the current working directory.") && s.cursor_visible();
        }))
      return fail("no account window");
    if (!dump(s, out + "/conv7-account.txt")) return fail("cannot write");
    // What the test in the console window types: a slip mended, Home, End.
    s.send("obxn\x7f\x7fin\x1b[Hr\x1b[F");
    if (!s.wait_until([&] { return s.text(8, 31, 5) == "robin" && s.cursor_col() == 36; }))
      return fail("no name typed");
    if (!dump(s, out + "/conv7-prompt.txt")) return fail("cannot write");
  }
  pty_harness::Session s({conv5}, o);
  if (!s.wait_for_text("press any key ...")) return fail("no conv5 title screen");
  return dump(s, out + "/conv5-title.txt") || fail("cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: linux_screens CONV7 CONV5 ACCOUNT_DIR OUT_DIR\n", stderr);
    return 2;
  }
  return screens(argv[1], argv[2], argv[3], argv[4]) ? 0 : 1;
}
