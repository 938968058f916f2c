#include "convert/names.h"

#include "convert/message.h"

#include <dirent.h>

#include <algorithm>

namespace convert {

std::vector<std::string> names_nocase(const char* dir, std::string_view name) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (equal_nocase(e->d_name, name)) out.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += shown(names[i]);
  }
  return s;
}

}  // namespace convert
