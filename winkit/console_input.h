// The Windows console's input events turned into the bytes a terminal
// sends, so that the one key decoder (winkit/keys.h) reads both: a
// character as its UTF-8 bytes, an extended key as its xterm sequence.
// Apart from the system calls so that it runs (and is tested) anywhere.
#ifndef WINKIT_CONSOLE_INPUT_H
#define WINKIT_CONSOLE_INPUT_H

#include <cstdint>
#include <string>

namespace winkit::console {

// The fields of a console key event the kit uses.
struct KeyEvent {
  bool down = true;
  std::uint16_t repeat = 1;
  std::uint16_t vk = 0;     // virtual-key code
  char16_t ch = 0;          // the UTF-16 unit typed, or 0
  std::uint32_t state = 0;  // control-key state
};

// Control-key state bits and the virtual keys the kit knows (the console's
// own values; terminal_win.cc checks them against the system headers).
inline constexpr std::uint32_t kRightAlt = 0x01, kLeftAlt = 0x02, kRightCtrl = 0x04,
                               kLeftCtrl = 0x08, kShiftPressed = 0x10;
inline constexpr std::uint16_t kVkTab = 0x09, kVkAlt = 0x12, kVkPrior = 0x21,
                               kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24,
                               kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
                               kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E,
                               kVkF1 = 0x70, kVkF12 = 0x7B;

// Keeps the first half of a character typed as a UTF-16 surrogate pair.
class KeyTranslator {
 public:
  // vt_input: the console puts Alt's Esc and the sequences of extended
  // keys into the events' characters itself.  Either way an event with a
  // virtual-key code and no character becomes the key's sequence here.
  explicit KeyTranslator(bool vt_input) : vt_input_(vt_input) {}
  // Appends the bytes of one key event to out.
  void key(const KeyEvent& e, std::string& out);
  // Each event's bytes are whole keys: a key decoder that has taken them
  // all waits for nothing more (an Esc is the Esc key at once).  With
  // virtual-terminal input the console spells a sequence out one event at
  // a time.
  bool whole() const { return !vt_input_; }

 private:
  bool vt_input_;
  char16_t high_ = 0;
};

}  // namespace winkit::console

#endif
