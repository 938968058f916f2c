#include "convert/record.h"

#include <cstring>

namespace convert {

std::string_view field_text(const unsigned char* rec, Field f) {
  const char* p = reinterpret_cast<const char*>(rec) + f.offset;
  const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(f.width));
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p)
                      : static_cast<std::size_t>(f.width);
  return {p, n};
}

std::size_t sort_key(const unsigned char* rec, const Layout& l, char* key) {
  std::string_view year = field_text(rec, l.year);
  std::string_view month = field_text(rec, l.month);
  std::size_t n = 0;
  for (char c : year) key[n++] = c;
  if (month == "10")
    key[n++] = 'a';
  else if (month == "11")
    key[n++] = 'b';
  else if (month == "12")
    key[n++] = 'c';
  else
    for (char c : month) key[n++] = c;
  for (std::size_t i = 0; i < n; ++i)
    if (key[i] >= 'a' && key[i] <= 'z') key[i] = static_cast<char>(key[i] - 'a' + 'A');
  key[n] = '\0';
  return n;
}

}  // namespace convert
