// bptool: dumps, loads, checks, describes and recovers index files, and
// drives the index library one call at a time.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/layout.h"
#include "convert/message.h"
#include "program/command_words.h"
#include "program/start.h"
#include "convert/survey.h"
#include "platform/file.h"
#include "platform/path.h"
#include "util/bytes.h"
#include "tools/bptool/file_commands.h"
#include "tools/bptool/recover.h"
#include "tools/bptool/shell.h"

namespace {

// Turns the command line into one call of a bptool command and returns that command's exit status,
// or 2 with the usage text when the words make no valid call. recover has a parser of its own, as
// its options may follow file names; the other commands share the loop in main, and what they do
// not accept there is refused before a command runs. shell and recover get the standard streams as
// they are. For dump, load, check and stats, main first moves the real standard output to a
// private stream and points the descriptor at standard error, so the library's own lines cannot
// mix with results.
constexpr const char* kUsage =
    "usage: bptool dump FILE             a header line, then every entry in key order,\n"
    "                                    RECPTR<TAB>KEY\n"
    "       bptool load [--dup|--no-dup] [--empty] FILE\n"
    "                                    make FILE anew from a dump on standard input;\n"
    "                                    repeated keys allowed as its header says; empty\n"
    "                                    input (no header, no entry) only with --empty\n"
    "       bptool check [--data DATA --v7|--v5] FILE\n"
    "                                    list every problem of FILE; with DATA, also\n"
    "                                    the entries DATA's records contradict (a place\n"
    "                                    off a record or past the end, a record two\n"
    "                                    entries name, a key not its record's serial);\n"
    "                                    exit 1 when damaged\n"
    "       bptool stats FILE            levels, blocks, entries, fill and key lengths\n"
    "       bptool shell [--dup] [--create] [FILE]\n"
    "                                    the index library's calls, one line each, on\n"
    "                                    FILE (an existing index; --create makes it);\n"
    "                                    FILE takes the changes, whole, at flush, close,\n"
    "                                    quit and the end of input, and only then\n"
    "       bptool recover [OPTION]... DAMAGED -o NEW\n"
    "                                    a new index NEW from the entries DAMAGED still holds\n"
    "       bptool recover --data FILE --v7|--v5 -o NEW\n"
    "                                    a new index NEW of every bond record in FILE\n"
    "       bptool recover [DAMAGED] --data FILE --v7|--v5 --scan-data\n"
    "                                    list FILE's records no entry names; nothing is made\n"
    "       bptool --help | --version\n"
    "\n"
    "recover reads every block of DAMAGED on its own (DAMAGED is only read) and\n"
    "builds NEW, which must not exist, with duplicate keys allowed; equal keys\n"
    "come back in ascending record position.  The report goes to standard error.\n"
    "  -o, --output NEW      the index to make\n"
    "  --include-free        also salvage the stale entries of free blocks\n"
    "  --no-dup              keep the first entry of each repeated key, report the rest\n"
    "  --data FILE           leave out entries whose record in FILE is past its end or\n"
    "                        off a record boundary; count FILE's records no entry names\n"
    "  --record-size N       FILE's record length\n"
    "  --v7, --v5            FILE holds the bond records of version 7 (24 bytes) or 5\n"
    "                        (25 bytes): an entry whose key is a byte or two off its\n"
    "                        record's serial gets the serial as its key when the record\n"
    "                        is a bond (other mismatches are left out), and blocks that\n"
    "                        fail the checks give the entries FILE confirms\n"
    "  --add-unnamed         also add FILE's bond records that no entry names, but for\n"
    "                        those entries of free blocks name (deleted bonds)\n"
    "  --scan-data           list FILE's records that no entry names, as dump lines on\n"
    "                        standard output (without -o nothing else is done)\n"
    "  --scratch DIR         make the temporary files of a large recovery in DIR\n"
    "                        (else in TMPDIR or the system's temporary folder)\n"
    "Exit status: 0 done (check and stats: FILE is sound; recover: NEW made, or\n"
    "the records listed); 1 FILE is damaged, a line was refused, nothing could be\n"
    "salvaged or a file stopped us; 2 usage (nothing was touched).\n";

// Returns the status instead of exiting, so a caller ends the command with "return
// usage_error(...)". The reason and the whole usage text go to standard error, which keeps
// standard output free of them.
int usage_error(const std::string& why) {
  std::fprintf(stderr, "bptool: %s\n%s", convert::shown(why, 400).c_str(), kUsage);
  return 2;
}

// An option word: its name and, for a long option written NAME=VALUE, the
// value given there.
struct OptionWord {
  // The whole word when nothing was split off, so a file name or a short option can be compared
  // through it too.
  std::string_view name;
  // Null and empty differ: "--scratch=" gives a pointer to an empty string, which counts as a
  // value here.
  const char* value = nullptr;  // the text after '=', or null
};

// The word must be a whole argv string. The value points into it and is used as a C string, so it
// relies on the NUL that ends the argument.
OptionWord option_word(std::string_view a) {
  // Only words starting with "--" are split, and at the first '=': "--data=a=b" gives the name
  // "--data" and the value "a=b", while a file called "a=b" stays whole.
  if (std::size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos)
    return {a.substr(0, eq), a.data() + eq + 1};
  return {a};
}

// The value of option w, the word at args[i]: the text after its '=', or
// the next word (i then moves onto it); null when there is none.
const char* option_value(const OptionWord& w, const std::vector<std::string_view>& args, std::size_t& i) {
  // The value was part of the option word itself, so i stays where it is and the next word is
  // parsed on its own.
  if (w.value) return w.value;
  if (i + 1 >= args.size()) return nullptr;
  // The next word is taken whatever it looks like, even one starting with '-'. With "-o NEW
  // DAMAGED", i moves from "-o" onto "NEW", and the caller's ++i then goes on to "DAMAGED", so the
  // value is not also taken for a file.
  return args[++i].data();
}

// The layout whose recover option is word (--v7, --v5), or null.
const convert::Layout* layout_named(std::string_view word) {
  // The table's own pointer is returned, not a copy, because take_layout tells layouts apart by
  // address.
  for (const convert::Layout* l : convert::kLayouts)
    if (word == l->recover) return l;
  return nullptr;
}

// Takes l, the layout of a --v7 or --v5 word, as the line's: 0, or the
// usage error's status when it named the other one before.
int take_layout(const convert::Layout*& taken, const convert::Layout* l) {
  // Naming the same layout twice is accepted; only a different one fails. The status returned then
  // is 2, so callers can test it as a condition and return it.
  if (taken && taken != l) return usage_error("--v7 and --v5 exclude each other");
  taken = l;
  return 0;
}

// recover takes options anywhere before "--".
int recover_command(const std::vector<std::string_view>& args) {
  bptool::RecoverOptions o;
  std::vector<const char*> files;
  bool options = true;
  // Kept as text until all words are read, because a --v7 or --v5 that it must agree with may come
  // after it.
  const char* size_word = nullptr;
  const convert::Layout* layout = nullptr;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" counts as a file name, and after "--" so does every word, even one starting with
    // '-'.
    if (!options || a == "-" || !a.starts_with("-")) {
      files.push_back(a.data());
      continue;
    }
    // Options that take a value are tested by name first. Past them a word with an attached value
    // is refused, so the plain flags can be compared as whole words.
    const OptionWord w = option_word(a);
    const std::string_view name = w.name;
    // Captures i by reference, so a value taken from the next word also moves the loop past that
    // word.
    auto take = [&] { return option_value(w, args, i); };
    if (a == "--") options = false;
    else if (name == "-o" || name == "--output") {
      if (!(o.out = take())) return usage_error(std::string(name) + " wants a file name");
    } else if (name == "--data") {
      if (!(o.data = take())) return usage_error("--data wants a file name");
    } else if (name == "--scratch") {
      // An empty folder name is refused as well as a missing one, so "--scratch=" is a usage
      // error.
      if (!(o.scratch = take()) || !*o.scratch) return usage_error("--scratch wants a folder");
    } else if (name == "--record-size") {
      if (!(size_word = take())) return usage_error("--record-size wants a number");
    } else if (w.value) return usage_error("option " + std::string(name) + " takes no value");
    else if (a == "--include-free") o.include_free = true;
    else if (a == "--no-dup") o.no_dup = true;
    else if (a == "--scan-data") o.scan_data = true;
    else if (a == "--add-unnamed") o.add_unnamed = true;
    else if (const convert::Layout* l = layout_named(a)) {
      // The layout also fixes the record length, so --v7 or --v5 alone meets the later checks that
      // want a length with --data.
      if (int status = take_layout(layout, l)) return status;
      o.record_size = l->length;
    }
    else return usage_error("unknown option " + std::string(a) + " for recover");
  }
  if (size_word) {
    std::string_view w(size_word);
    int n = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    // The number must fill the whole word: "24x" stops before the end, and an empty word or one
    // too large for an int sets ec. The lower bound of 1 leaves 0 free to mean that no length was
    // given.
    if (ec != std::errc() || end != w.data() + w.size() || n < 1 || n > 65536)
      return usage_error("--record-size wants a whole number from 1 to 65536");
    // With --v5, whose records are 25 bytes, "--record-size 24" fails here and "--record-size 25"
    // is merely redundant.
    if (layout && n != layout->length) return usage_error("--record-size contradicts --v7/--v5");
    o.record_size = n;
  }
  // Without DAMAGED the index is made from the data file alone.
  if (files.size() > 1 || (files.empty() && !(o.data && o.record_size)))
    return usage_error("recover wants exactly one DAMAGED file (or none, with --data and --v7 or --v5)");
  // Only a listing can do without NEW. When both -o and --scan-data are given, recover takes its
  // full path and makes the index.
  if (!o.out && !o.scan_data) return usage_error("recover wants -o NEW");
  // This check and the next make the data file and its record length come together or not at all,
  // whichever option supplied the length.
  if (o.data && !o.record_size) return usage_error("--data wants --record-size, --v7 or --v5");
  if (!o.data && o.record_size) return usage_error("--record-size, --v7 and --v5 want --data");
  if (o.scan_data && !o.data) return usage_error("--scan-data wants --data");
  if (o.add_unnamed && !o.data) return usage_error("--add-unnamed wants --data");
  o.damaged = files.empty() ? nullptr : files[0];
  return bptool::recover(o, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  program::start_program("bptool");
  if (program::answered_help_or_version("bptool", kUsage, argc, argv)) return 0;
  // Dumps, loads and lists are bytes: a dump made on one system loads on
  // another.  (The help and version are text, as every program's.)
  platform::binary_stdio();
  // args[i] is argv[i + 1], which the loop below uses to store file names. Each view covers a
  // whole argument, so its data() is a NUL-terminated string.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command given");
  const std::string_view cmd = args[0];
  if (cmd == "recover") return recover_command(args);
  const bool takes_dup = cmd == "load" || cmd == "shell";
  // dup is read for shell only. load reads load_dup, where the last word wins: "load --dup
  // --no-dup F" leaves dup true but load_dup kNo.
  bool dup = false, empty = false, create = false;
  bptool::DataCheck data_check;
  bptool::Dup load_dup = bptool::Dup::kFromDump;
  std::vector<const char*> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // These flags count only before the first file name; a later one falls through to the unknown
    // option error. check's --data and layout words have no such limit.
    if (args[i] == "--dup" && takes_dup && files.empty()) {
      dup = true;
      load_dup = bptool::Dup::kYes;
    } else if (args[i] == "--no-dup" && cmd == "load" && files.empty()) {
      load_dup = bptool::Dup::kNo;
    } else if (args[i] == "--empty" && cmd == "load" && files.empty()) {
      empty = true;
    } else if (args[i] == "--create" && cmd == "shell" && files.empty()) {
      create = true;
    } else if (const OptionWord w = option_word(args[i]); cmd == "check" && w.name == "--data") {
      // option_value may move i onto the file name, so that word is not taken as FILE.
      if (!(data_check.data = option_value(w, args, i))) return usage_error("--data wants a file name");
    } else if (const convert::Layout* l = cmd == "check" ? layout_named(args[i]) : nullptr) {
      if (int status = take_layout(data_check.layout, l)) return status;
    } else if (args[i].starts_with("-")) return usage_error("unknown option " + std::string(args[i]) + " for " + std::string(cmd));
    else files.push_back(argv[i + 1]);
  }
  if (cmd == "shell") {
    if (files.size() > 1) return usage_error("shell takes at most one FILE");
    if ((dup || create) && files.empty())
      return usage_error(std::string(dup ? "--dup" : "--create") + " wants a FILE (make and open take DUP)");
    return bptool::run_shell(stdin, stdout, files.empty() ? nullptr : files[0], dup, create);
  }
  // The loop has already parsed the words, so a bad option is reported before an unknown command.
  // With recover and shell gone, these four names are all that remain, which lets the last return
  // below stand for stats.
  if (cmd != "dump" && cmd != "load" && cmd != "check" && cmd != "stats") return usage_error("unknown command " + std::string(cmd));
  if (files.size() != 1) return usage_error("exactly one FILE wanted");
  // True when exactly one of the two is given. Both are null for commands other than check, which
  // therefore pass.
  if (!data_check.data != !data_check.layout)
    return usage_error(data_check.data ? "--data wants --v7 or --v5" : "--v7 and --v5 want --data DATA");
  // A converter's scratch index is keyed by issue dates, not serials.
  for (const convert::Layout* l : convert::kLayouts)
    if (data_check.data && util::equal_nocase(platform::name_of(files[0]), l->sortidx))
      return usage_error(std::string(l->sortidx) + " is a converter's scratch index, keyed by dates: --data checks "
                         "an account's index");
  // The advice on a damaged index names the account's data file beside
  // it, with its layout.
  if (cmd == "dump" || cmd == "check" || cmd == "stats") {
    convert::AccountData beside;
    // A data file named with --data comes before one found beside the index; with neither, no
    // account is set.
    if (data_check.data) convert::set_account(data_check.data, files[0], data_check.layout->recover);
    else if (convert::data_beside(files[0], &beside))
      convert::set_account(beside.data.c_str(), files[0], beside.layout->recover);
  }
  // A stop of the library on FILE is followed by a line naming it.
  if (cmd == "dump" || cmd == "stats") convert::library_file(files[0]);
  // Results go to standard output and nothing else does: the library's
  // own lines, which it prints on standard output, go to standard error.
  std::fflush(stdout);
  // Must come before standard output is pointed at standard error: afterwards this duplicate is
  // the way left to the real output.
  const int results_fd = platform::duplicate(platform::kStandardOutput);
  std::FILE* results = results_fd < 0 ? nullptr : ::fdopen(results_fd, "wb");
  // If either step fails, no command runs, since its results and the library's lines could no
  // longer be kept apart.
  if (!results || !platform::duplicate_onto(platform::kStandardError, platform::kStandardOutput)) {
    std::perror("bptool: standard output");
    return 1;
  }
  // dump leaves write errors on its output to the check at exit, so the stream that now carries
  // the results has to be made known.
  program::standard_output_is(results);
  if (cmd == "dump") return bptool::dump(files[0], results);
  if (cmd == "load") return bptool::load(files[0], load_dup, stdin, empty);
  // A null DataCheck asks for the index checks alone; a non-null one has both its fields set, as
  // tested above.
  if (cmd == "check") return bptool::check(files[0], results, data_check.data ? &data_check : nullptr);
  return bptool::stats(files[0], results);
}
