/*
 * Looks up folder entries without regard to case, words them for messages, and judges names by
 * length, dot and ending. names_nocase is the one place here that reads a folder; data_file_beside
 * builds on it to get from an index to its data file. Problems come back as text, with an empty
 * string for none, so the caller decides whether to stop.
 */
#include "convert/names.h"

#include "convert/layout.h"
#include "convert/message.h"

#include "platform/file.h"
#include "util/bytes.h"

#include <algorithm>

namespace convert {

std::vector<std::string> names_nocase(const char* dir, std::string_view name) {
  std::vector<std::string> out;
  for (std::string& entry : platform::folder_names(dir))
    if (util::equal_nocase(entry, name)) out.push_back(std::move(entry));
  std::sort(out.begin(), out.end());
  return out;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and ", those between a comma: three names read "a, b and c", one stands
    // alone.
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += shown(names[i]);
  }
  return s;
}

std::string account_name_problem(std::string_view name) {
  if (name.empty()) return "the account name is empty";
  std::size_t characters = 0;
  for (unsigned char c : name) characters += (c & 0xC0) != 0x80;  // UTF-8: count lead bytes
  // Looked at before the length, so "robin.dat", 9 characters, is told about its extension and not
  // its length.
  if (name.find('.') != std::string_view::npos)
    return "an account name has no extension (.dat and .idx are added to it)";
  if (characters > kAccountName)
    return "an account name has at most " + std::to_string(kAccountName) + " characters";
  for (const Layout* l : kLayouts) {
    const std::string_view scratch(l->sortdat);
    if (util::equal_nocase(name, scratch.substr(0, scratch.find('.'))))
      return std::string(l->sortdat) + " and " + l->sortidx + " are " + l->program +
             "'s scratch files, which every conversion in the folder replaces; give the account another name";
  }
  return "";
}

bool ends_nocase(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (util::ascii_lower(name[name.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

bool is_data_name(std::string_view name) {
  return name.size() >= 4 && util::equal_nocase(name.substr(name.size() - 4), ".dat");
}

std::string data_file_beside(const std::string& path) {
  const std::string_view name = platform::name_of(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  const std::string folder = platform::folder_of(path);
  const std::vector<std::string> found = names_nocase(folder.c_str(), std::string(name.substr(0, dot)) + ".dat");
  // Upper case sorts first in byte order, so of ROBIN.dat and robin.dat the former is taken.
  return found.empty() ? "" : std::string(platform::folder_prefix(path)) + found.front();
}

}  // namespace convert
