// Text that came from a file, a folder or the user, as every message of
// every room shows it: control bytes (C0, DEL and the C1 controls' UTF-8
// form) as \xNN, so none reaches a terminal raw, and past max bytes cut at
// a whole character, with its length said ("... (52428800 bytes)").
// Below every other room, as bytes.h is: it includes nothing of the
// project and knows no system.
#ifndef UTIL_SHOWN_H
#define UTIL_SHOWN_H

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

inline std::string shown(std::string_view text, std::size_t max = 200) {
  std::string out;
  std::size_t n = text.size();
  if (n > max) {
    n = max;
    // Whole characters: never half of a UTF-8 sequence.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out += static_cast<char>(c);
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [&out](unsigned char b) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    };
    hex(c);
    if (c1) hex(static_cast<unsigned char>(text[++i]));
  }
  if (n < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace util

#endif
