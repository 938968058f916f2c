#include "convert/message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "btree/btree.h"

namespace convert {
namespace {

const char* prog = "convert";
const char* lib_file = nullptr;
std::string account_data, account_index, account_option;

void vnote(const char* file, const char* fmt, va_list ap) {
  std::fflush(stdout);  // the screen's lines first, then ours
  std::fprintf(stderr, "%s: ", prog);
  if (file) std::fprintf(stderr, "%s: ", file);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
}

void library_stop(int msg, btree::RECPOS number) {
  const int err = errno;
  btree::print_stop_line(msg, number);
  if (lib_file) {
    if (msg == 1)
      note(lib_file, "cannot read the index at byte %ld: it is cut short or damaged; %s",
           static_cast<long>(number), repair_advice(lib_file));
    else if (msg == 0 && err == ENOENT && account_index == lib_file && !account_data.empty())
      // The bonds are in the data file; the index only orders them.
      note(lib_file, "cannot open the index: %s; make it again from %s with 'bptool recover --data %s %s -o %s'",
           std::strerror(err), account_data.c_str(), account_data.c_str(), account_option.c_str(), lib_file);
    else
      note(lib_file, "cannot %s the index: %s", msg == 0 ? "open" : "write",
           err ? std::strerror(err) : "short transfer");
  }
  std::exit(1);
}

}  // namespace

void set_program(const char* name) { prog = name; }
const char* program() { return prog; }

void note(const char* file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vnote(file, fmt, ap);
  va_end(ap);
}

void stop(const char* file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vnote(file, fmt, ap);
  va_end(ap);
  std::exit(1);
}

void library_file(const char* name) {
  // The handler is ours only while a file is named: callers' own handlers
  // (tests that throw) hold again afterwards.
  static btree::StopHandler before = nullptr;
  if (name && !lib_file) before = btree::set_stop_handler(library_stop);
  if (!name && lib_file) btree::set_stop_handler(before);
  lib_file = name;
}

void set_account(const char* datafile, const char* indexfile, const char* recover_option) {
  account_data = datafile ? datafile : "";
  account_index = indexfile ? indexfile : "";
  account_option = recover_option ? recover_option : "";
}

const char* repair_advice(const char* index) {
  static std::string advice;
  if (account_data.empty() || account_index != index) {
    advice = std::string("see the whole report with 'bptool check ") + index +
             "' and convert from a good copy of the account";
    return advice.c_str();
  }
  std::string stem(index);
  if (std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > stem.find_last_of('/') + 1)
    stem.resize(dot);
  advice = "get the bonds back with 'bptool recover " + std::string(index) + " -o " + stem +
           "-recovered.idx " + account_option + " --data " + account_data +
           "', then put the recovered index in its place (see the README, \"Getting bonds back from a damaged index\")";
  return advice.c_str();
}

}  // namespace convert
