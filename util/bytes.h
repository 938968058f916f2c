// Rules over bytes that every room shares, each written once: letters
// without case (the names on old disks, the keys of the index and the
// serials fold only the ASCII letters, whatever the locale says) and one
// hash of bytes.  Below every other room: it includes nothing of the
// project and knows no system.
#ifndef UTIL_BYTES_H
#define UTIL_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_upper(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}
inline std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// Whether a and b are equal when ASCII letters are taken without case.
constexpr bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// 64-bit FNV-1a: the same on every system and word size.  fnv_step mixes
// one value into h (a byte, or a whole word where a caller hashes words).
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325u;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3u;
constexpr std::uint64_t fnv_step(std::uint64_t h, std::uint64_t v) { return (h ^ v) * kFnvPrime; }
constexpr std::uint64_t fnv1a(const unsigned char* p, std::size_t n, std::uint64_t h = kFnvOffset) {
  for (std::size_t i = 0; i < n; ++i) h = fnv_step(h, p[i]);
  return h;
}
constexpr std::uint64_t fnv1a(std::string_view s, std::uint64_t h = kFnvOffset) {
  for (char c : s) h = fnv_step(h, static_cast<unsigned char>(c));
  return h;
}

}  // namespace util

#endif
