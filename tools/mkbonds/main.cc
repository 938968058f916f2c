// mkbonds: makes a version-7 account or a version-5 bond file from CSV
// lines "serial,value,year,month" on standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>
#include <iostream>
#include <string>
#include <string_view>

#include "convert/message.h"
#include "convert/names.h"
#include "program/command_words.h"
#include "program/start.h"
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
    "--force (or -f) is given; options may come anywhere before \"--\".\n"
    "NAME is an account name the converters take: at most 8 characters, no\n"
    "extension, not sort or psort (their scratch files); a path's last part is\n"
    "the name, and the account is made in that path's folder.\n"
    "A line may be at most 65536 bytes long.\n"
    "Exit status: 0 written, 1 a bad line, a file or standard output stopped it\n"
    "(nothing made or replaced), 2 usage error.\n";

// Returns the status as well as printing, so main can end with a single return statement. The
// reason may hold raw command-line text, which is why it passes through convert::shown first.
int usage_error(const std::string& why) {
  std::fprintf(stderr, "mkbonds: %s\nTry 'mkbonds --help' for more information.\n", convert::shown(why, 400).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  program::start_program("mkbonds");
  if (program::answered_help_or_version("mkbonds", kUsage, argc, argv)) return 0;
  bool force = false, options = true;
  std::vector<std::string> operands;
  // Options anywhere before "--": "mkbonds v7 --force X" as well.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options || a.size() < 2 || a[0] != '-') {
      operands.emplace_back(a);
      continue;
    }
    if (a == "--") options = false;
    else if (a == "--force" || a == "-f") force = true;
    else return usage_error("unknown option " + std::string(a));
  }
  if (operands.empty()) return usage_error("missing version (v7 or v5)");
  const std::string version = operands[0];
  const convert::Layout* layout = nullptr;
  std::string dat, idx;
  if (version == "v7") {
    if (operands.size() != 2) return usage_error("v7 needs exactly one account NAME");
    const std::string& path = operands[1];
    if (path.empty()) return usage_error("empty account NAME");
    // A path's last part is the name; the account is made in its folder.
    const std::string_view name = platform::name_of(path);
    if (std::string why = convert::account_name_problem(name); !why.empty())
      return usage_error(convert::shown(std::string(name.empty() ? path : name)) + ": " + why);
    layout = &convert::kBondRec;
    dat = path + ".dat";
    idx = path + ".idx";
  } else if (version == "v5") {
    if (operands.size() != 1) return usage_error("v5 takes no NAME");
    layout = &convert::kBondRec5;
    dat = "pellin.dat";
    idx = "pellin.idx";
  } else {
    return usage_error("unknown version " + version + " (v7 or v5)");
  }

  platform::binary_stdio();  // the same bytes on every system (a Ctrl-Z is no end)
  // Lines read from std::cin's own buffer, not a character at a time
  // through C's stdin (nothing else reads standard input).
  std::ios::sync_with_stdio(false);
  // Someone at a terminal is told what to type, and how to end.
  const bool typed = platform::is_terminal(platform::kStandardInput);
  if (typed)
    std::fprintf(stderr,
                 "mkbonds: type one bond a line as serial,value,year,month, then %s on a line of its own "
                 "(to read a file instead: mkbonds %s%s < FILE.csv)\n",
#ifdef _WIN32
                 "Ctrl-Z and Enter",
#else
                 "Ctrl-D",
#endif
                 version.c_str(), version == "v7" ? (" " + operands[1]).c_str() : "");
  mkbonds::BondReader reader(std::cin, *layout);
  long count = 0;
  std::string err;
  const mkbonds::BondSource source = [&](mkbonds::Bond& b, std::string& e) {
    if (reader.next(b, e)) return true;
    if (!e.empty()) e = "standard input: " + e;
    else if (typed && count == 0) {
      // An end typed before any bond makes no empty account.
      e = "no bond was typed; nothing was made";
    }
    return false;
  };
  // The line that says what was made must reach standard output before
  // the files are kept: a line that cannot be written takes them back.
  const auto confirm = [&] {
    std::printf("%s, %s: %s\n", dat.c_str(), idx.c_str(), convert::count_of(count, "bond", "bonds").c_str());
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    err = std::string("standard output: ") + std::strerror(errno) + "; nothing was made (" + convert::shown(dat) +
          " and " + convert::shown(idx) + " are as they were)";
    std::clearerr(stdout);
    program::standard_output_is(nullptr);  // said here, not again at exit
    return false;
  };
  try {
    if (!mkbonds::publish_bonds(source, *layout, dat, idx, force, err, &count, confirm)) {
      std::fprintf(stderr, "mkbonds: %s\n", err.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // The temporaries went with the objects that held them.
    std::fprintf(stderr, "mkbonds: out of memory; nothing was made\n");
    return 1;
  }
  return 0;
}
