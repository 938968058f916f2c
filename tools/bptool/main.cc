// bptool: dumps, loads, checks and describes index files, and drives the
// index library one call at a time.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/message.h"
#include "tools/bptool/file_commands.h"
#include "tools/bptool/shell.h"

namespace {

constexpr const char* kUsage =
    "usage: bptool dump FILE             every entry in key order, RECPTR<TAB>KEY\n"
    "       bptool load [--dup] FILE     make FILE anew from dump lines on standard input\n"
    "       bptool check FILE            list every problem of FILE; exit 1 when damaged\n"
    "       bptool stats FILE            levels, blocks, entries, fill and key lengths\n"
    "       bptool shell [--dup] [FILE]  the index library's calls, one line each\n"
    "       bptool --help\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "bptool: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::string_view a : args) {
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty()) return usage_error("no command given");
  const std::string_view cmd = args[0];
  const bool takes_dup = cmd == "load" || cmd == "shell";
  bool dup = false;
  std::vector<const char*> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dup" && takes_dup && files.empty()) dup = true;
    else if (args[i].starts_with("-")) return usage_error("unknown option " + std::string(args[i]) + " for " + std::string(cmd));
    else files.push_back(argv[i + 1]);
  }
  if (cmd == "shell") {
    if (files.size() > 1) return usage_error("shell takes at most one FILE");
    if (dup && files.empty()) return usage_error("--dup wants a FILE (make and open take DUP)");
    return bptool::run_shell(stdin, stdout, files.empty() ? nullptr : files[0], dup);
  }
  if (cmd != "dump" && cmd != "load" && cmd != "check" && cmd != "stats") return usage_error("unknown command " + std::string(cmd));
  if (files.size() != 1) return usage_error("exactly one FILE wanted");
  // A stop of the library on FILE is followed by a line naming it.
  convert::set_program("bptool");
  if (cmd == "dump" || cmd == "stats") convert::library_file(files[0]);
  if (cmd == "dump") return bptool::dump(files[0], stdout);
  if (cmd == "load") return bptool::load(files[0], dup, stdin);
  if (cmd == "check") return bptool::check(files[0], stdout);
  return bptool::stats(files[0], stdout);
}
