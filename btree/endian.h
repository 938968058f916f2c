// Little-endian loads and stores on raw bytes: every integer in an index
// file is little-endian, whatever the host is.
#ifndef BTREE_ENDIAN_H
#define BTREE_ENDIAN_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace btree {

inline std::int32_t load_le32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return static_cast<std::int32_t>(v);
}

inline std::int16_t load_le16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return static_cast<std::int16_t>(v);
}

inline void store_le32(unsigned char* p, std::int32_t x) {
  auto v = static_cast<std::uint32_t>(x);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline void store_le16(unsigned char* p, std::int16_t x) {
  auto v = static_cast<std::uint16_t>(x);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}

}  // namespace btree

#endif
