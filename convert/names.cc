/*
 * Looks a name up in a folder without regard to case, and joins the names found into one phrase
 * for a message.
 */
#include "convert/names.h"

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
    // Three names read "a, b and c", two "a and b"; one name gets no separator.
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += shown(names[i]);
  }
  return s;
}

}  // namespace convert
