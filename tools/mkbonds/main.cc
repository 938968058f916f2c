// mkbonds: makes a version-7 account or a version-5 bond file from CSV
// lines "serial,value,year,month" on standard input.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/mkbonds/bonds.h"

namespace {

const char kUsage[] =
    "usage: mkbonds v7 NAME   write NAME.dat and NAME.idx (24-byte records)\n"
    "       mkbonds v5        write pellin.dat and pellin.idx (25-byte records)\n"
    "Reads lines serial,value,year,month from standard input; empty lines and\n"
    "lines starting with # are skipped.  The index is keyed by the upper-case\n"
    "serial number and allows duplicates.\n";

int usage_error(const char* why) {
  std::fprintf(stderr, "mkbonds: %s\n%s", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return usage_error("missing version (v7 or v5)");
  std::string version = argv[1];
  const convert::Layout* layout = nullptr;
  std::string dat, idx;
  if (version == "v7") {
    if (argc != 3) return usage_error("v7 needs exactly one account NAME");
    if (argv[2][0] == '\0') return usage_error("empty account NAME");
    layout = &convert::kBondRec;
    dat = std::string(argv[2]) + ".dat";
    idx = std::string(argv[2]) + ".idx";
  } else if (version == "v5") {
    if (argc != 2) return usage_error("v5 takes no NAME");
    layout = &convert::kBondRec5;
    dat = "pellin.dat";
    idx = "pellin.idx";
  } else {
    return usage_error(("unknown version: " + version).c_str());
  }

  std::vector<mkbonds::Bond> bonds;
  std::string err;
  if (!mkbonds::parse_bonds(std::cin, *layout, bonds, err) ||
      !mkbonds::write_bonds(bonds, *layout, dat.c_str(), idx.c_str(), err)) {
    std::fprintf(stderr, "mkbonds: %s\n", err.c_str());
    return 1;
  }
  std::printf("%s, %s: %zu bonds\n", dat.c_str(), idx.c_str(), bonds.size());
  return 0;
}
