/*
 * Turns the first byte of a key press, and the bytes that follow it, into one Key. decode_key()
 * chooses by the first byte; after an Esc, escape() goes on to csi(), ss3() or alt_key(), and the
 * sequences end in tables that give a scan code for the key and its modifiers. Each further byte
 * is waited for only kEscapeWaitMs, so a lone Esc or a broken sequence still yields a key.
 */
#include "winkit/keys.h"

#include <array>
#include <cstring>

#include "util/bytes.h"
#include "winkit/cp437.h"

namespace winkit {
namespace {

constexpr int kEsc = 0x1B;

// Modifier bits of xterm's "CSI 1 ; m" parameter, less one.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

Key ext(int scan) { return Key{0, scan}; }

// One modifier counts when several are held: Ctrl before Alt before Shift. F11 and F12 have bases
// of their own, as their codes do not follow F10's: Ctrl-F3 is 94 + 3 - 1 = 96, plain F12 is 133 +
// 12 - 11 = 134.
Key function_key(int n, int mods) {  // n = 1..12
  if (n < 1 || n > 12) return ext(kUnknownScan);
  if (n <= 10) {
    int base = (mods & kCtrl) ? 94 : (mods & kAlt) ? 104 : (mods & kShift) ? 84 : 59;
    return ext(base + n - 1);
  }
  int base = (mods & kCtrl) ? 137 : (mods & kAlt) ? 139 : (mods & kShift) ? 135 : 133;
  return ext(base + n - 11);
}

// The order is the index into the three tables of cursor_key(), so a change here must be made in
// each of them.
enum Cursor { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel };

Key cursor_key(Cursor k, int mods) {
  static constexpr int plain[] = {72, 80, 77, 75, 71, 79, 73, 81, 82, 83};
  static constexpr int ctrl[] = {141, 145, 116, 115, 119, 117, 132, 118, 146, 147};
  static constexpr int alt[] = {152, 160, 157, 155, 151, 159, 153, 161, 162, 163};
  if (mods & kCtrl) return ext(ctrl[k]);
  if (mods & kAlt) return ext(alt[k]);
  return ext(plain[k]);
}

Key alt_key(int typed) {
  static constexpr const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int first[] = {16, 30, 44};
  typed = util::ascii_lower(static_cast<char>(typed));  // called with ASCII only
  // The place in the row is added to the row's first code: 'd' is third in its row, so 30 + 2 =
  // 32. strchr also finds the terminating zero, hence the test of typed.
  for (int r = 0; r < 3; ++r)
    if (const char* p = std::strchr(rows[r], typed); p && typed)
      return ext(first[r] + static_cast<int>(p - rows[r]));
  if (typed >= '1' && typed <= '9') return ext(120 + typed - '1');
  if (typed == '0') return ext(129);
  if (typed == '-') return ext(130);
  if (typed == '=') return ext(131);
  return ext(kUnknownScan);
}

// The final letter of CSI or SS3 sequences, with its modifiers.
Key letter_key(int final, int mods) {
  switch (final) {
    case 'A': return cursor_key(kUp, mods);
    case 'B': return cursor_key(kDown, mods);
    case 'C': return cursor_key(kRight, mods);
    case 'D': return cursor_key(kLeft, mods);
    case 'H': return cursor_key(kHome, mods);
    case 'F': return cursor_key(kEnd, mods);
    case 'P': case 'Q': case 'R': case 'S': return function_key(final - 'P' + 1, mods);
    case 'Z': return ext(15);  // Shift-Tab
    default: return ext(kUnknownScan);
  }
}

Key tilde_key(int n, int mods) {
  switch (n) {
    case 1: case 7: return cursor_key(kHome, mods);
    case 2: return cursor_key(kIns, mods);
    case 3: return cursor_key(kDel, mods);
    case 4: case 8: return cursor_key(kEnd, mods);
    case 5: return cursor_key(kPgUp, mods);
    case 6: return cursor_key(kPgDn, mods);
    // The numbers skip 16 and 22, so the offset grows at each gap: 15 is F5, 17 is F6, 23 is F11.
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10, mods);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11, mods);
    case 23: case 24: return function_key(n - 12, mods);
    default: return ext(kUnknownScan);
  }
}

// After "ESC [": parameters and intermediates, then one final byte.
Key csi(ByteSource& in) {
  int b = in.next(kEscapeWaitMs);
  if (b == '[') {  // the Linux console's F1-F5: ESC [ [ A .. E
    int f = in.next(kEscapeWaitMs);
    return (f >= 'A' && f <= 'E') ? function_key(f - 'A' + 1, 0) : ext(kUnknownScan);
  }
  std::array<long, 2> params{0, 0};
  std::size_t n = 0;
  // The length limit ends a run of parameter bytes that never stops. Parameters past the second
  // are read but dropped, and a value stops growing once it reaches 10000, so it cannot overflow.
  for (int len = 0; b >= 0x20 && b <= 0x3F && len < 32; ++len) {
    if (b == ';') {
      ++n;
    } else if (b >= '0' && b <= '9' && n < params.size() && params[n] < 10000) {
      params[n] = params[n] * 10 + (b - '0');
    }
    b = in.next(kEscapeWaitMs);
  }
  if (b < 0x40 || b > 0x7E) {  // cut short: keep what does not belong
    if (b >= 0) in.unread(b);
    return ext(kUnknownScan);
  }
  // ESC [ 1 ; 5 C gives params {1, 5}, so mods is 4, Ctrl, and the key is Ctrl-Right, 116. An
  // absent second parameter stays 0 and means no modifiers.
  int mods = params[1] > 1 ? static_cast<int>(params[1] - 1) : 0;
  if (b == '~') return tilde_key(static_cast<int>(params[0]), mods);
  return letter_key(b, mods);
}

// After "ESC O": an optional modifier digit, then the final letter.
Key ss3(ByteSource& in) {
  int b = in.next(kEscapeWaitMs);
  int mods = 0;
  if (b >= '2' && b <= '9') {
    mods = b - '1';
    b = in.next(kEscapeWaitMs);
  }
  if (b < 0) return alt_key('o');  // Alt-O, not the start of a sequence
  return letter_key(b, mods);
}

Key escape(ByteSource& in) {
  int b = in.next(kEscapeWaitMs);
  if (b < 0) return Key{kEsc, 0};
  if (b == '[') return csi(in);
  if (b == 'O') return ss3(in);
  if (b > 0x20 && b < 0x7F) return alt_key(b);
  in.unread(b);  // Esc, then a key of its own
  return Key{kEsc, 0};
}

Key utf8_char(int lead, ByteSource& in) {
  int count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload: five bits for one following byte, four for two, three
  // for three. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t c = static_cast<char32_t>(lead & (0x3F >> count));
  for (int i = 0; i < count; ++i) {
    int b = in.next(kEscapeWaitMs);
    if (b < 0x80 || b > 0xBF) {
      if (b >= 0) in.unread(b);
      return Key{'?', 0};
    }
    c = (c << 6) | static_cast<char32_t>(b & 0x3F);
  }
  int code = cp437_from_unicode(c);
  // A result of 0 also becomes '?', because code 0 would mark an extended key.
  return Key{code > 0 ? code : '?', 0};
}

}  // namespace

Key decode_key(int first, ByteSource& more, bool utf8) {
  if (first == kEsc) return escape(more);
  if (first == 0) return ext(3);       // Ctrl-@
  if (first == 0x7F) return Key{8, 0};  // the Backspace key of most terminals
  // No well-formed UTF-8 character starts with a byte from 0x80 to 0xC1 or above 0xF4; such bytes
  // fall through as keys of their own.
  if (utf8 && first >= 0xC2 && first <= 0xF4) return utf8_char(first, more);
  return Key{first, 0};
}

}  // namespace winkit
