// mkbonds: makes a version-7 account or a version-5 bond file from CSV
// lines "serial,value,year,month" on standard input.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "bondconv/version.h"
#include "convert/command_words.h"
#include "convert/message.h"
#include "convert/safe_file.h"
#include "platform/file.h"
#include "tools/mkbonds/bonds.h"

namespace {

const char kUsage[] =
    "usage: mkbonds [--force] v7 NAME   write NAME.dat and NAME.idx (24-byte records)\n"
    "       mkbonds [--force] v5        write pellin.dat and pellin.idx (25-byte records)\n"
    "       mkbonds --help | --version\n"
    "Reads lines serial,value,year,month from standard input; empty lines, lines\n"
    "starting with # and a first line \"serial,value,year,month\" are skipped.\n"
    "The CSV of 'conv7 --format csv' and 'conv5 --format csv' is read as it is:\n"
    "its header line, quoted fields and the columns series (which must be EE for\n"
    "v7, E for v5) and issue_date (not read).\n"
    "A serial has at most 11 characters (12 for v5), a value at most 5 digits,\n"
    "a year two digits, a month 1 to 12.  The index is keyed by the upper-case\n"
    "serial number and allows duplicates.  Existing files are left alone unless\n"
    "--force is given.\n"
    "Exit status: 0 written, 1 a bad line or a file stopped it (nothing written),\n"
    "2 usage error.\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "mkbonds: %s\nTry 'mkbonds --help' for more information.\n", convert::shown(why, 400).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  convert::safe::start_program("mkbonds");
  for (int a = 1; a < argc; ++a)
    if (convert::asks_for_help(argv[a])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  bool force = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--version") {
      bondconv::print_version("mkbonds");
      return 0;
    }
    if (a == "--force" || a == "-f") force = true;
    else return usage_error("unknown option " + std::string(a));
  }
  if (i >= argc) return usage_error("missing version (v7 or v5)");
  const std::string version = argv[i++];
  const int operands = argc - i;
  const convert::Layout* layout = nullptr;
  std::string dat, idx;
  if (version == "v7") {
    if (operands != 1) return usage_error("v7 needs exactly one account NAME");
    if (argv[i][0] == '\0') return usage_error("empty account NAME");
    layout = &convert::kBondRec;
    dat = std::string(argv[i]) + ".dat";
    idx = std::string(argv[i]) + ".idx";
  } else if (version == "v5") {
    if (operands != 0) return usage_error("v5 takes no NAME");
    layout = &convert::kBondRec5;
    dat = "pellin.dat";
    idx = "pellin.idx";
  } else {
    return usage_error("unknown version " + version + " (v7 or v5)");
  }

  std::vector<mkbonds::Bond> bonds;
  std::string err;
  platform::binary_stdio();  // the same bytes on every system (a Ctrl-Z is no end)
  // Lines read from std::cin's own buffer, not a character at a time
  // through C's stdin (nothing else reads standard input).
  std::ios::sync_with_stdio(false);
  if (!mkbonds::parse_bonds(std::cin, *layout, bonds, err)) {
    std::fprintf(stderr, "mkbonds: standard input: %s\n", err.c_str());
    return 1;
  }
  if (!mkbonds::publish_bonds(bonds, *layout, dat, idx, force, err)) {
    std::fprintf(stderr, "mkbonds: %s\n", err.c_str());
    return 1;
  }
  std::printf("%s, %s: %s\n", dat.c_str(), idx.c_str(),
              convert::count_of(static_cast<long long>(bonds.size()), "bond", "bonds").c_str());
  return 0;
}
