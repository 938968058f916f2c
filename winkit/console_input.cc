#include "winkit/console_input.h"

#include "winkit/cp437.h"

namespace winkit::console {
namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
int modifiers(std::uint32_t state) {
  int m = 1;
  if (state & kShiftPressed) m += 1;
  if (state & (kLeftAlt | kRightAlt)) m += 2;
  if (state & (kLeftCtrl | kRightCtrl)) m += 4;
  return m;
}

// "ESC [ n ~" or "ESC [ final", with ";m" when a modifier is held;
// F1-F4 unmodified as "ESC O final".
std::string sequence(int n, char final, bool ss3, int mods) {
  std::string s = "\x1b";
  if (ss3 && mods == 1) return s + 'O' + final;
  s += '[';
  if (n || mods > 1) s += std::to_string(n ? n : 1);
  if (mods > 1) s += ';' + std::to_string(mods);
  return s + final;
}

// The sequence of an extended key, or empty for keys that send none.
std::string extended(std::uint16_t vk, std::uint32_t state) {
  const int m = modifiers(state);
  switch (vk) {
    case kVkUp: return sequence(0, 'A', false, m);
    case kVkDown: return sequence(0, 'B', false, m);
    case kVkRight: return sequence(0, 'C', false, m);
    case kVkLeft: return sequence(0, 'D', false, m);
    case kVkHome: return sequence(0, 'H', false, m);
    case kVkEnd: return sequence(0, 'F', false, m);
    case kVkInsert: return sequence(2, '~', false, m);
    case kVkDelete: return sequence(3, '~', false, m);
    case kVkPrior: return sequence(5, '~', false, m);
    case kVkNext: return sequence(6, '~', false, m);
    default: break;
  }
  if (vk >= kVkF1 && vk <= kVkF1 + 3) return sequence(0, static_cast<char>('P' + vk - kVkF1), true, m);
  // F5-F12 as xterm numbers them, with its gaps at 16 and 22.
  static constexpr int kTilde[] = {15, 17, 18, 19, 20, 21, 23, 24};
  if (vk >= kVkF1 + 4 && vk <= kVkF12) return sequence(kTilde[vk - kVkF1 - 4], '~', false, m);
  return {};
}

}  // namespace

void KeyTranslator::key(const KeyEvent& e, std::string& out) {
  // A character typed as Alt and keypad digits comes as Alt is let go.
  const bool composed = !e.down && e.vk == kVkAlt && e.ch != 0;
  if (!e.down && !composed) return;
  const int times = e.repeat ? e.repeat : 1;
  if (e.ch == 0) {
    // Also with virtual-terminal input: a console that sends the sequence
    // itself sends no bare event besides it, one that half does sends only
    // the bare event.
    const std::string seq = extended(e.vk, e.state);
    for (int i = 0; i < times; ++i) out += seq;
    return;
  }
  if (is_high(e.ch)) {
    if (high_) append_utf8(out, 0xFFFD);
    high_ = e.ch;
    return;
  }
  std::string one;
  if (is_low(e.ch)) {
    if (!high_) {
      append_utf8(out, 0xFFFD);
      return;
    }
    append_utf8(one, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) +
                         (static_cast<char32_t>(e.ch) - 0xDC00));
  } else {
    if (high_) append_utf8(out, 0xFFFD);
    const bool alt = (e.state & (kLeftAlt | kRightAlt)) != 0;
    // AltGr (right Alt with Ctrl) types characters; plain Alt is a key of
    // its own, Esc then the character, as terminals send it.
    const bool altgr = (e.state & kRightAlt) && (e.state & (kLeftCtrl | kRightCtrl));
    if (!vt_input_ && e.ch == '\t' && (e.state & kShiftPressed)) {
      one = "\x1b[Z";
    } else {
      if (!vt_input_ && alt && !altgr && !composed && e.ch > 0x20 && e.ch < 0x7F) one = "\x1b";
      append_utf8(one, e.ch);
    }
  }
  high_ = 0;
  for (int i = 0; i < times; ++i) out += one;
}

}  // namespace winkit::console
