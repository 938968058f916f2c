// DOS attribute colours as SGR parameters.  DOS numbers colours IRGB (blue
// is 1), SGR numbers them BGR (blue is 4); the intensity bit selects the
// bright ranges 90-97 and 100-107, so bright text is never shown bold.
#ifndef WINKIT_COLOUR_H
#define WINKIT_COLOUR_H

#include <cstdint>

namespace winkit {

// The SGR colour index 0-7 of the DOS colour's low three bits.
constexpr int sgr_index(int dos) {
  return ((dos & 4) >> 2) | (dos & 2) | ((dos & 1) << 2);
}

// 30-37 or 90-97 for the low nibble.
constexpr int sgr_foreground(std::uint8_t attr) {
  return ((attr & 0x08) ? 90 : 30) + sgr_index(attr & 0x07);
}

// 40-47 or, with bit 7 (blink on the old console), bright 100-107.
constexpr int sgr_background(std::uint8_t attr) {
  return ((attr & 0x80) ? 100 : 40) + sgr_index((attr >> 4) & 0x07);
}

}  // namespace winkit

#endif
