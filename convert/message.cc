#include "convert/message.h"

#include "convert/advice.h"
#include "convert/messages.h"
#include "platform/file.h"
#include "program/name.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "btree/btree.h"

namespace convert {
namespace {

const char* lib_file = nullptr;
std::string account_data, account_index, account_option;

// The width of the screens: a terminal breaks a longer line wherever it
// reaches the edge, mid-word.
constexpr std::size_t kScreenColumns = 80;

// text broken between words into lines of at most kScreenColumns - 1
// characters (a word longer than that stays whole), the later lines
// indented by two blanks.
std::string broken_between_words(const std::string& text) {
  std::string out;
  std::size_t line = 0;  // characters on the current line
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::size_t word = end - at;
    if (line > 0 && line + 1 + word >= kScreenColumns) {
      out += "\n  ";
      line = 2;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out.append(text, at, word);
    line += word;
    at = end + 1;
  }
  return out;
}

void vnote(const char* file, const char* fmt, va_list ap) {
  std::fflush(stdout);  // the screen's lines first, then ours
  std::string line = std::string(program::name()) + ": ";
  if (file) line += shown(file) + ": ";
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n > 0) {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<std::size_t>(n));
    line += text;
    // The page hears the words alone: no program, no commands.
    tell_page("", (file ? shown(file) + ": " : std::string()) + text.substr(0, text.find('\n')));
  }
  // Only a person at a terminal reads it as lines; a file or a pipe keeps
  // one line per message.  The commands after it stay whole, to be copied.
  const std::size_t words = std::min(line.find('\n'), line.size());
  if (platform::is_terminal(platform::kStandardError) && words >= kScreenColumns)
    line = broken_between_words(line.substr(0, words)) + line.substr(words);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void library_stop(int msg, btree::RECPOS number) {
  const int err = errno;
  btree::print_stop_line(msg, number);
  if (lib_file) {
    if (msg == 1)
      say(Msg::kIndexUnreadable, lib_file,
          {{"place", byte_position(number)}, {"advice", repair_advice(lib_file)}, {"index", shown(lib_file)},
           {"data", shown(account_data)}});
    else if (msg == 0 && err == ENOENT && account_index == lib_file && !account_data.empty())
      // The bonds are in the data file; the index only orders them.
      say(Msg::kIndexMissing, lib_file,
          {{"error", std::strerror(err)},
           {"data", shown(user_path(account_data))},
           {"commands", command_lines({{tool_word(), "recover", "--data", user_path(account_data), account_option,
                                        "-o", user_path(lib_file)}})},
           {"index", shown(lib_file)}});
    else
      note(lib_file, "cannot %s the index: %s", msg == 0 ? "open" : "write",
           err ? std::strerror(err) : "short transfer");
  }
  std::exit(1);
}

}  // namespace

std::string shell_word(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("._/+,:@%=-").find(c) != std::string_view::npos ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) out += '\\';
    out += c;
  }
  return out.empty() ? "''" : out;
}

std::string count_of(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string byte_position(long long at) {
  std::string s = "byte position " + std::to_string(at);
  if (at == 0) return s + ", block 0";
  if (at >= btree::kHeaderSize && (at - btree::kHeaderSize) % btree::kBlockSize == 0)
    s += ", block " + std::to_string((at - btree::kHeaderSize) / btree::kBlockSize + 1);
  return s;
}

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
  // One advice wherever a damaged index is met: recover it.  With the
  // account's data file known, the data file is its witness.
  const bool account = !account_data.empty() && account_index == index;
  advice = recovery_advice(index, account ? account_data : "", account ? account_option : "");
  return advice.c_str();
}

std::string account_repair_advice() {
  return account_index.empty() ? std::string() : std::string(repair_advice(account_index.c_str()));
}

std::string unnamed_records_command() {
  return command_lines({{tool_word(), "recover", user_path(account_index), account_option, "--data",
                         user_path(account_data), "--scan-data"}});
}

}  // namespace convert
