// Words every program reads the same way on its command line, whatever
// the program: the ways of asking for help, a tool's --version, and a path
// that cmd's quoting ran into the next argument.
#ifndef PROGRAM_COMMAND_WORDS_H
#define PROGRAM_COMMAND_WORDS_H

#include <cstdio>
#include <string>
#include <string_view>

#include "bondconv/version.h"
#include "platform/path.h"
#include "util/bytes.h"

namespace program {

// "--help", and DOS's "/?" everywhere; where '\' separates names
// (Windows) also "/h" and "/help" in any case, that system's switches (on
// POSIX they are paths from the top).
inline bool asks_for_help(std::string_view word, platform::PathStyle s = platform::kPathStyle) {
  if (word == "--help" || word == "/?") return true;
  return s == platform::PathStyle::windows &&
         (util::equal_nocase(word, "/h") || util::equal_nocase(word, "/help"));
}

// What a command line asks for before any other word of it is judged:
// the help when any word is a help word, wherever it stands (a DOS user
// types "/?" last), and before the version; the version when "--version"
// is one of the options, a word before any "--" (after it, a name).
enum class Asked { nothing, help, version };

inline Asked asked_for(int argc, const char* const* argv) {
  Asked asked = Asked::nothing;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (asks_for_help(word)) return Asked::help;
    if (word == "--") options = false;
    else if (options && word == "--version") asked = Asked::version;
  }
  return asked;
}

// A tool's answer to its help or version, first thing after
// start_program: usage or "NAME (bondconv) VERSION" on standard output
// (a write error there is said at exit and makes the status 1).  True
// when answered: the tool then ends with status 0, having done nothing
// else.  The converters read --version with their other options instead
// (options before ACCOUNT) and take only the help from asked_for.
inline bool answered_help_or_version(const char* name, const char* usage, int argc, const char* const* argv) {
  switch (asked_for(argc, argv)) {
    case Asked::help:
      std::fputs(usage, stdout);
      return true;
    case Asked::version:
      bondconv::print_version(name);
      return true;
    case Asked::nothing:
      break;
  }
  return false;
}

// What is wrong with a path given on Windows that holds a '"' (no name
// there can): cmd reads \" as a quote inside the word, so a folder typed
// as "C:\My Bonds\" swallows the blank and the next argument.  "" when
// nothing is.
inline std::string quote_in_path(std::string_view path, platform::PathStyle s = platform::kPathStyle) {
  const std::size_t quote = path.find('"');
  if (s != platform::PathStyle::windows || quote == std::string_view::npos) return "";
  std::string folder(path.substr(0, quote));
  while (!folder.empty() && platform::is_separator(folder.back(), s) &&
         folder.size() > platform::root_length(folder, s))
    folder.pop_back();
  return "no name holds '\"': a '\\' before a closing quote keeps the quote (and joins the next "
         "argument), so end the name without it: \"" + folder + "\"";
}

}  // namespace program

#endif
