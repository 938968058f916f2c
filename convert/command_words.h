// Words every program reads the same way on its command line, whatever
// the program: the ways of asking for help, and a path that cmd's
// quoting ran into the next argument.
#ifndef CONVERT_COMMAND_WORDS_H
#define CONVERT_COMMAND_WORDS_H

#include <string>
#include <string_view>

#include "platform/path.h"
#include "util/bytes.h"

namespace convert {

// "--help", and DOS's "/?" everywhere; where '\' separates names
// (Windows) also "/h" and "/help" in any case, that system's switches (on
// POSIX they are paths from the top).
inline bool asks_for_help(std::string_view word, platform::PathStyle s = platform::kPathStyle) {
  if (word == "--help" || word == "/?") return true;
  return s == platform::PathStyle::windows &&
         (util::equal_nocase(word, "/h") || util::equal_nocase(word, "/help"));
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

}  // namespace convert

#endif
