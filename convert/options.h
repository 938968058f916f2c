// The converters' command line: what both programs accept, parsed in one
// place.  conv7 takes an ACCOUNT operand, conv5 a --batch option; either
// runs the conversion without the screens and without reading standard
// input.  No arguments at all is the interactive run, as it always was.
#ifndef CONVERT_OPTIONS_H
#define CONVERT_OPTIONS_H

#include "convert/export.h"
#include "convert/layout.h"

namespace convert {

// What tells the two programs' command lines apart.
struct Converter {
  const char* name;         // "conv7"
  bool takes_account;       // an ACCOUNT operand (conv7); else --batch (conv5)
  const char* description;  // the lines of --help after the usage line
  const char* example;      // one command line for --help
  const Layout* layout;     // the records it converts
};

// The parsed command line.  Invariant: batch is true when account is set;
// output "-" only with batch (the screens use standard output).
struct CommandLine {
  const char* account = nullptr;    // conv7's ACCOUNT operand, its name alone
  const char* account_folder = nullptr;  // the folder of an ACCOUNT given as the path of its file
  const char* directory = nullptr;  // -C DIR
  const char* output = nullptr;     // -o FILE; "-" is standard output
  const char* scratch = nullptr;    // --scratch DIR
  const char* duplicates = nullptr;  // --duplicates FILE
  Format format = Format::kAsc;     // --format
  bool batch = false;               // no screens, nothing read from standard input
  bool list = false;                // --list
  bool preview = false;             // --preview: the lines on standard output, no file left
};

// Parses argv for c.  --help and --version print on standard output and
// exit 0; a usage error prints one line naming the culprit and pointing to
// --help on standard error and exits 2.  Nothing is touched either way.
CommandLine parse_command_line(const Converter& c, int argc, char** argv);

// Everything of the command line that comes before the run itself: the
// folder of -C, then the account's folder when ACCOUNT was the path of its
// file (a folder that cannot be entered ends the program with status 1;
// -o and --scratch name places from the folder before the account's),
// the scratch folder (--scratch, else the system's temporary folder when
// the account's folder cannot be written; then without -o the run ends
// here, status 1, naming both options), --list (prints and exits), and the result file of -o, which
// must not be a user's file (refuse_output).
void apply_command_line(const Converter& c, const CommandLine& cl, const char* only_account);

}  // namespace convert

#endif
