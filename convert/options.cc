#include "convert/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bondconv/version.h"
#include "convert/frame.h"
#include "convert/message.h"
#include "convert/safe_file.h"
#include "convert/pipeline.h"

namespace convert {
namespace {

// The most characters of an account name: what the old product's file
// names hold before the extension.
constexpr std::size_t kAccountName = 8;

enum LongOnly { kHelp = 256, kVersion, kList, kBatch, kFormat };

void print_help(const Converter& c) {
  std::printf("Usage: %s [OPTION]...%s\n%s\n", c.name, c.takes_account ? " [ACCOUNT]" : "",
              c.description);
  std::printf(
      "  -C, --directory=DIR  work in DIR instead of the current folder\n"
      "  -o, --output=FILE    write the lines to FILE instead of convert.asc; '-' writes\n"
      "                       them to standard output and every other message to\n"
      "                       standard error (only %s)\n"
      "      --format=FORMAT  asc: the convert.asc lines (the default); csv: a\n"
      "                       spreadsheet's CSV in convert.csv; json: a JSON object\n"
      "                       in convert.json\n"
      "      --list           list the accounts in the folder with their bond counts\n",
      c.takes_account ? "with ACCOUNT" : "with --batch");
  if (!c.takes_account)
    std::printf(
        "      --batch          convert without the screens and without reading\n"
        "                       standard input\n");
  std::printf(
      "      --help           show this help and exit\n"
      "      --version        show the version and exit\n"
      "\n"
      "Exit status: 0 converted (or listed), 1 a file or its data stopped the run,\n"
      "2 usage error.\n"
      "\n"
      "Example: %s\n",
      c.example);
}

// One line, status 2, nothing touched.
[[noreturn]] void usage(const Converter& c, const std::string& what) {
  std::fprintf(stderr, "%s: %s; see '%s --help'\n", c.name, shown(what, 400).c_str(), c.name);
  std::exit(2);
}

}  // namespace

CommandLine parse_command_line(const Converter& c, int argc, char** argv) {
  safe::start_program(c.name);
  static const option kLong[] = {
      {"directory", required_argument, nullptr, 'C'},
      {"output", required_argument, nullptr, 'o'},
      {"format", required_argument, nullptr, kFormat},
      {"list", no_argument, nullptr, kList},
      {"batch", no_argument, nullptr, kBatch},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine cl;
  opterr = 0;  // our own one line instead of getopt's
  // '+': options before operands; an option after ACCOUNT is a stray argument.
  for (int opt; (opt = ::getopt_long(argc, argv, "+:C:o:", kLong, nullptr)) != -1;) {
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
          usage(c, std::string("--format '") + optarg + "' is not asc, csv or json");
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
        if (optopt && optopt < 256)
          usage(c, std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        usage(c, std::string("unknown option '") + word + "'");
    }
  }
  if (c.takes_account && optind < argc) {
    cl.account = argv[optind++];
    const std::size_t n = std::strlen(cl.account);
    if (n == 0) usage(c, "the ACCOUNT name is empty");
    if (std::strchr(cl.account, '/'))
      usage(c, std::string("ACCOUNT '") + cl.account +
                   "' is a path; give the name alone and the folder with -C");
    if (n > kAccountName)
      usage(c, std::string("ACCOUNT '") + cl.account + "' is longer than " +
                   std::to_string(kAccountName) + " characters (give the name without .dat)");
    cl.batch = true;
  }
  if (optind < argc) usage(c, std::string("unexpected argument '") + argv[optind] + "'");
  if (cl.output && !*cl.output) usage(c, "the -o FILE name is empty");
  if (cl.output && std::strcmp(cl.output, "-") == 0 && !cl.batch && !cl.list)
    usage(c, std::string("'-o -' wants ") + (c.takes_account ? "ACCOUNT" : "--batch") +
                 ": the screens use standard output");
  if (cl.list && (cl.batch || cl.output || cl.format != Format::kAsc))
    usage(c, std::string("--list converts nothing; it takes no ") +
                 (cl.output                     ? "-o"
                  : cl.format != Format::kAsc   ? "--format"
                  : c.takes_account             ? "ACCOUNT"
                                                : "--batch"));
  return cl;
}

void apply_command_line(const CommandLine& cl, const char* only_account) {
  if (cl.directory && ::chdir(cl.directory) != 0) stop(cl.directory, "%s", std::strerror(errno));
  if (cl.list) list_accounts(only_account);
  set_format(cl.format);
  if (cl.output) set_result(cl.output);
}

}  // namespace convert
