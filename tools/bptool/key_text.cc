/*
 * Turns key bytes into printable tokens and back, and builds index entries from such tokens.
 * Encoding and decoding share one test of which bytes stand for themselves, so a key that is
 * encoded and then decoded comes back unchanged. A malformed token gives nullopt or false, with
 * the reason left in *why.
 */
#include "tools/bptool/key_text.h"

#include <charconv>
#include <cstring>

namespace bptool {
namespace {

// The quote is left out so that no key's encoding can equal the empty-key token: a key of two
// quotes becomes \x22\x22.
bool stands_as_itself(unsigned char c) { return c >= 0x21 && c <= 0x7E && c != '"' && c != '\\'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_byte(unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[c >> 4], kDigits[c & 15]};
}

}  // namespace

std::string encode_key(std::string_view key) {
  if (key.empty()) return "\"\"";
  std::string out;
  out.reserve(key.size());
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (stands_as_itself(c)) {
      out += ch;
    } else {
      out += "\\x";
      out += hex_byte(c);
    }
  }
  return out;
}

std::optional<std::string> decode_key(std::string_view token, std::string* why) {
  if (token == "\"\"") return std::string();
  if (token.empty()) {
    *why = "missing key";
    return std::nullopt;
  }
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    auto c = static_cast<unsigned char>(token[i]);
    if (c == '\\') {
      // The length is tested first, so a token ending in "\x4" is refused without reading past its
      // end.
      bool whole = token.size() - i >= 4 && token[i + 1] == 'x';
      int hi = whole ? hex_value(token[i + 2]) : -1;
      int lo = whole ? hex_value(token[i + 3]) : -1;
      if (hi < 0 || lo < 0) {
        *why = "bad escape in key (want \\xHH)";
        return std::nullopt;
      }
      // For "\x4a" this is 4 * 16 + 10 = 74, the letter J; the skip of 3 plus the loop's own step
      // passes the four characters.
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
    } else if (stands_as_itself(c)) {
      out += static_cast<char>(c);
    } else {
      *why = "byte 0x" + hex_byte(c) + " in key must be written \\x" + hex_byte(c);
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::int32_t> parse_recpos(std::string_view word) {
  if (word.empty() || word[0] == '+') return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // Overflow such as 2147483648 sets ec, while "12x" parses as 12 but leaves end before the x.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

bool entry_from_token(std::string_view token, btree::RECPOS recptr, btree::ENTRY* e, std::string* why) {
  std::optional<std::string> key = decode_key(token, why);
  if (!key) return false;
  // entry_key reads up to the first NUL, so a key with one inside would come back cut short.
  if (key->find('\0') != std::string::npos) {
    *why = "key holds a NUL byte";
    return false;
  }
  if (key->size() > static_cast<std::size_t>(btree::kMaxKeyLength)) {
    *why = "key longer than 99 bytes";
    return false;
  }
  *e = btree::ENTRY{};
  e->idxptr = -1;
  e->recptr = recptr;
  // size() leaves out the terminator; the NUL after the key comes from the zeroed ENTRY above.
  std::memcpy(e->key, key->data(), key->size());
  return true;
}

std::string_view entry_key(const btree::ENTRY& e) { return {e.key, strnlen(e.key, sizeof e.key)}; }

std::string entry_text(const btree::ENTRY& e) {
  return std::to_string(e.recptr) + ' ' + std::to_string(e.idxptr) + ' ' + encode_key(entry_key(e));
}

}  // namespace bptool
