/*
 * Turns the command line of either converter into settings for the run, in two steps.
 * parse_command_line checks argv and fills a CommandLine, ending the program on --help, --version
 * or a usage error. apply_command_line comes after it: it changes folder, checks that the folder
 * can be written, and hands scratch, duplicates, format and result to their setters. The Converter
 * passed in decides whether an ACCOUNT operand or --batch is accepted. A CommandLine holds plain
 * pointers into argv or static strings, so it can be copied freely, but a second parse would
 * overwrite the account of the first.
 */
#include "convert/options.h"

#include <getopt.h>

#include <deque>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bondconv/version.h"
#include "util/bytes.h"
#include "convert/accounts.h"
#include "convert/output_refusal.h"
#include "convert/names.h"
#include "convert/advice.h"
#include "convert/message.h"
#include "program/command_words.h"
#include "program/start.h"
#include "convert/pipeline.h"
#include "platform/file.h"

namespace convert {
namespace {

// Codes start at 256, above any char, so a long option without a letter cannot be mistaken for
// 'C', 'o', ':' or '?' in the switch.
enum LongOnly { kHelp = 256, kVersion, kList, kBatch, kFormat, kScratch, kDuplicates, kPreview };

// --format's lines of the help: each format's word and words, broken
// between words within 78 columns under the options' texts.
std::string format_help() {
  // 23 is the length of the "--format=FORMAT" lead with its blanks, so wrapped lines start under
  // the first word.
  constexpr std::size_t kIndent = 23, kWidth = 78;
  std::string text;
  for (const FormatRow& row : kFormats) {
    if (!text.empty()) text += "; ";
    text += std::string(row.word) + ": " + row.help;
  }
  std::string out = "      --format=FORMAT  ";
  std::size_t column = kIndent;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::size_t n = end - at;
    // The 1 is the space before the word: at column 70 a 7-letter word ends at 78 and stays, an
    // 8-letter one wraps. The first test keeps a word wider than the line from leaving an empty
    // line before it.
    if (column > kIndent && column + 1 + n > kWidth) {
      out += "\n" + std::string(kIndent, ' ');
      column = kIndent;
    } else if (column > kIndent) {
      out += ' ';
      ++column;
    }
    out.append(text, at, n);
    column += n;
    at = end + 1;
  }
  return out + "\n";
}

void print_help(const Converter& c) {
  std::printf("Usage: %s [OPTION]...%s\n%s\n", c.name, c.takes_account ? " [ACCOUNT]" : "",
              c.description);
  std::printf(
      "  -C, --directory=DIR  work in DIR instead of the current folder\n"
      "  -o, --output=FILE    write the lines to FILE instead of convert.asc; '-' writes\n"
      "                       them to standard output and every other message to\n"
      "                       standard error (only %s)\n"
      "%s"
      "      --scratch=DIR    make the scratch files in DIR, removed at the end (the\n"
      "                       system's temporary folder when the account's folder\n"
      "                       cannot be written; -o then says where the result goes)\n"
      "      --duplicates=FILE  write every serial number on more than one bond to\n"
      "                       FILE, with the lines of its bonds\n"
      "      --preview        show the lines on standard output as they would be\n"
      "                       written, and write nothing (only %s)\n"
      "      --list           list the accounts in the folder with their bond counts\n",
      c.takes_account ? "with ACCOUNT" : "with --batch", format_help().c_str(),
      c.takes_account ? "with ACCOUNT" : "with --batch");
  if (!c.takes_account)
    std::printf(
        "      --batch          convert without the screens and without reading\n"
        "                       standard input\n");
  // 6 blanks and the 17-wide field put the text at column 23, in line with the rest, whichever
  // help words the platform has.
  std::printf(
      "      %-17sshow this help and exit\n"
      "      --version        show the version and exit\n"
      "\n"
      "Exit status: 0 every bond converted (or listed), 1 a file or its data stopped\n"
      "the run, or bonds could not be read (the others are written), 2 usage error.\n"
      "\n"
      "Example: %s\n",
      platform::kPathStyle == platform::PathStyle::windows ? "--help, /?, /h" : "--help, /?", c.example);
}

// An operand that names the account's data file or index ("sub/ROBIN.dat",
// "ROBIN.idx"): the account in that file's folder.  folder is "" for the
// current one.  False when the operand names no such file.
bool account_in_path(const std::string& operand, std::string* folder, std::string* name) {
  // The caller passes one string as both operand and name, so name is written last, after folder
  // has been cut from it.
  const std::size_t n = operand.size();
  if (n < 5 || operand[n - 4] != '.') return false;
  const std::string ext = util::ascii_lower(operand.substr(n - 3));
  if (ext != "dat" && ext != "idx") return false;
  // For "sub/ROBIN.dat" n is 13 and start 4: folder becomes "sub/" and name the 5 characters from
  // there. For "sub/.dat" start equals n - 4, which leaves no name, so the answer is false.
  const std::size_t start = platform::name_start(std::string_view(operand).substr(0, n - 4));
  if (start == n - 4) return false;
  *folder = operand.substr(0, start);
  *name = operand.substr(start, n - 4 - start);
  return true;
}

// A name relative to the folder the command works in, made to survive
// entering the account's folder.
const char* from_here(const char* name) {
  // Null and "-" name no file and an absolute path holds from anywhere, so these pass through
  // unchanged.
  if (!name || std::strcmp(name, "-") == 0 || platform::is_absolute(name)) return name;
  std::string full = platform::absolute_path(name);
  if (full.empty()) stop(".", "%s", std::strerror(errno));
  // A deque leaves its strings in place as it grows, so pointers returned by earlier calls still
  // hold.
  static std::deque<std::string> kept;  // the names live to the end of the run
  kept.push_back(std::move(full));
  return kept.back().c_str();
}

// One line, status 2, nothing touched.
[[noreturn]] void usage(const Converter& c, const std::string& what) {
  std::fprintf(stderr, "%s: %s; see '%s --help'\n", c.name, shown(what, 400).c_str(), c.name);
  std::exit(2);
}

}  // namespace

CommandLine parse_command_line(const Converter& c, int argc, char** argv) {
  program::start_program(c.name);
  static const option kLong[] = {
      {"directory", required_argument, nullptr, 'C'},
      {"output", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, kFormat},
      {"scratch", required_argument, nullptr, kScratch},
      {"duplicates", required_argument, nullptr, kDuplicates},
      {"preview", no_argument, nullptr, kPreview},
      {"list", no_argument, nullptr, kList},
      {"batch", no_argument, nullptr, kBatch},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine cl;
  // The DOS and Windows ways of asking for help, wherever they stand.
  if (program::asked_for(argc, argv) == program::Asked::help) {
    print_help(c);
    std::exit(0);
  }
  opterr = 0;  // our own one line instead of getopt's
  // '+': options before operands; an option after ACCOUNT is a stray argument.
  for (int opt; (opt = ::getopt_long(argc, argv, "+:C:o:", kLong, nullptr)) != -1;) {
    // getopt_long has moved past a long option by the time it reports it, so this is the word as
    // typed, for the messages about it. The ':' after '+' in the option string makes a missing
    // value come back as ':' and not '?'.
    const char* word = argv[optind - 1];
    switch (opt) {
      case 'C':
        cl.directory = optarg;
        break;
      case 'o':
        cl.output = optarg;
        break;
      case kFormat:
        if (!parse_format(optarg, &cl.format))
          usage(c, std::string("--format '") + optarg + "' is not " + format_words());
        break;
      case kScratch:
        if (!*optarg) usage(c, "the --scratch DIR name is empty");
        cl.scratch = optarg;
        break;
      case kDuplicates:
        if (!*optarg) usage(c, "the --duplicates FILE name is empty");
        cl.duplicates = optarg;
        break;
      case kPreview:
        cl.preview = true;
        break;
      case kList:
        cl.list = true;
        break;
      case kBatch:
        if (c.takes_account) usage(c, std::string("unknown option '") + word + "'");
        cl.batch = true;
        break;
      case kHelp:
        print_help(c);
        std::exit(0);
      case kVersion:
        bondconv::print_version(c.name);
        std::exit(0);
      case ':':
        usage(c, std::string("option '") + word + "' wants a value");
      default:
        // An unknown letter is in optopt. For an unknown long option that is 0, and for a value
        // given to one that takes none, as in --list=x, it is the option's code (258 here), so
        // both are shown by word.
        if (optopt && optopt < 256)
          usage(c, std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        usage(c, std::string("unknown option '") + word + "'");
    }
  }
  if (c.takes_account && optind < argc) {
    // Static because cl.account and cl.account_folder point into these after the return.
    static std::string account, folder;
    account = argv[optind++];
    // A DOS name cannot end in a blank.
    while (!account.empty() && (account.back() == ' ' || account.back() == '\t')) account.pop_back();
    if (account.empty()) usage(c, "the ACCOUNT name is empty");
    // Tried before the path check, so a path is accepted only when it ends in a data or index
    // file's name; "ROBIN.dat" alone gives an empty folder and leaves account_folder null.
    if (account_in_path(account, &folder, &account)) {
      if (!folder.empty()) cl.account_folder = folder.c_str();
    } else if (platform::name_start(account) != 0) {
      usage(c, "ACCOUNT '" + account + "' is a path; give the name alone and the folder with -C, or the "
               "path of its .dat file");
    }
    if (account.size() > kAccountName)
      usage(c, "ACCOUNT '" + account + "' is longer than " + std::to_string(kAccountName) +
                   " characters (give the name without .dat)");
    cl.account = account.c_str();
    // Keeps the rule that an account means batch; the checks below, that for --list among them,
    // rely on it to see an ACCOUNT.
    cl.batch = true;
  }
  for (const auto& [option, path] : {std::pair{"-C", cl.directory}, std::pair{"-o", cl.output},
                                      std::pair{"--scratch", cl.scratch}, std::pair{"--duplicates", cl.duplicates}})
    if (path)
      if (const std::string why = program::quote_in_path(path); !why.empty())
        usage(c, std::string(option) + " '" + path + "': " + why);
  // What is left is an operand given to conv5, or a word after conv7's ACCOUNT: in "ROBIN --list"
  // the option is reported here, since parsing stopped at ROBIN.
  if (optind < argc) usage(c, std::string("unexpected argument '") + argv[optind] + "'");
  if (cl.output && !*cl.output) usage(c, "the -o FILE name is empty");
  if (cl.output && std::strcmp(cl.output, "-") == 0 && !cl.batch && !cl.list)
    usage(c, std::string("'-o -' wants ") + (c.takes_account ? "ACCOUNT" : "--batch") +
                 ": the screens use standard output");
  if (cl.preview && (cl.output || cl.duplicates))
    usage(c, std::string("--preview writes nothing; it takes no ") + (cl.output ? "-o" : "--duplicates"));
  if (cl.preview && !cl.batch && !cl.list)
    usage(c, std::string("--preview shows the bonds on standard output, where the screens would be: ") +
                 (c.takes_account ? "name the " : "give ") +
                 (c.takes_account ? "account, as in '" + std::string(c.name) + " --preview ROBIN'"
                                  : "--batch too, as in '" + std::string(c.name) + " --preview --batch'"));
  if (cl.duplicates && std::strcmp(cl.duplicates, "-") == 0) usage(c, "--duplicates wants a FILE name, not '-'");
  // batch is tested first but named last: an ACCOUNT sets it too, so when nothing else clashes the
  // word depends on which program runs. Only a format other than the default counts as a clash;
  // --scratch is let through.
  if (cl.list && (cl.batch || cl.output || cl.duplicates || cl.preview || cl.format != Format::kAsc))
    usage(c, std::string("--list converts nothing; it takes no ") +
                 (cl.output                     ? "-o"
                  : cl.duplicates               ? "--duplicates"
                  : cl.preview                  ? "--preview"
                  : cl.format != Format::kAsc   ? "--format"
                  : c.takes_account             ? "ACCOUNT"
                                                : "--batch"));
  return cl;
}

void apply_command_line(const Converter& c, const CommandLine& cl, const char* only_account) {
  note_user_folder();  // the advice names files from here
  // -C is entered first, so the other relative names, the account's folder included, count from
  // DIR.
  if (cl.directory && !platform::change_folder(cl.directory)) stop(cl.directory, "%s", std::strerror(errno));
  const char* output = cl.output;
  const char* scratch = cl.scratch;
  const char* duplicates = cl.duplicates;
  if (cl.account_folder) {
    // -o, --scratch and --duplicates are the command's folder's names, not the account's.
    output = from_here(output);
    scratch = from_here(scratch);
    duplicates = from_here(duplicates);
    if (!platform::change_folder(cl.account_folder)) stop(cl.account_folder, "%s", std::strerror(errno));
  }
  // Comes before the test for writing, so accounts on read-only media can be listed without -o.
  if (cl.list) list_accounts(*c.layout, only_account);
  // Old files are often on read-only media: the scratch files can go
  // elsewhere, and the result where -o says.
  const bool writable = platform::folder_writable(".");
  // Saved at once, since the calls below may change errno before the message uses it; it has
  // meaning only when writable is false.
  const int err = errno;
  // A preview leaves nothing: its scratch files are temporaries too.
  if (cl.preview && !scratch && writable) scratch = ".";
  if (!writable) {
    const std::string here = platform::working_folder();
    // A window of the program's own (an account's file dropped onto it)
    // has no command line to give -o on: the result goes to the user's
    // documents, and the words say so.
    static std::string documents;
    if (!output && !cl.preview && platform::own_console() && !platform::documents_folder().empty()) {
      documents = platform::join_path(platform::documents_folder(), format_of(cl.format).default_file);
      note(here.empty() ? "." : here.c_str(), "this folder cannot be written (%s): the result goes to %s instead",
           std::strerror(err), shown(documents).c_str());
      // documents is static, so output stays valid beyond this block; with output set, the stop
      // below is passed over.
      output = documents.c_str();
    }
    if (!output && !cl.preview)
      stop(here.empty() ? "." : here.c_str(),
           "this folder cannot be written (%s); nothing was done: give -o FILE for the result elsewhere, "
           "and --scratch DIR for the scratch files (else they go to %s)",
           std::strerror(err), shown(scratch ? scratch : platform::temp_folder().c_str()).c_str());
    if (!scratch) {
      static const std::string temp = platform::temp_folder();
      scratch = temp.c_str();
    }
  }
  // Still null when the folder can be written, --scratch was not given and it is no preview.
  set_scratch(scratch);
  // refuse_output looks at the file name itself, folder_writable at the folder it would go in;
  // either ends the run before set_duplicates is reached.
  if (duplicates) {
    refuse_output(duplicates, "--duplicates");
    // Known before anything is made: a file that cannot be made there
    // would stop the run at its end.
    if (!platform::folder_writable(platform::folder_of(duplicates).c_str()))
      stop(duplicates, "cannot create: %s; nothing was done", std::strerror(errno));
    set_duplicates(duplicates);
  }
  set_format(cl.format);
  if (cl.preview) set_preview();
  // With neither -o nor the documents folder chosen, set_result is not called; "-" passes
  // refuse_output, which has no objection to standard output.
  if (output) {
    refuse_output(output);
    set_result(output);
  }
}

}  // namespace convert
