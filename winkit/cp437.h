// Code page 437, the character set of the screen model, as Unicode and as
// a readable ASCII stand-in for terminals without UTF-8.
#ifndef WINKIT_CP437_H
#define WINKIT_CP437_H

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

namespace winkit {

// The character the code shows on screen; codes below 0x20 and 0x7F give
// their picture characters (0x01 is U+263A), never control characters.
char32_t cp437_to_unicode(std::uint8_t code);

// A printable ASCII character that looks like the code: box corners and
// joints '+', double horizontal lines '=', single '-', vertical lines '|'.
char cp437_to_ascii(std::uint8_t code);

// The code showing c, or -1 when code page 437 has no such character.
int cp437_from_unicode(char32_t c);

// Appends c in UTF-8; U+FFFD for a lone surrogate or a value past U+10FFFF.
void append_utf8(std::string& out, char32_t c);

// Reads the UTF-8 character at s[i] and moves i past it; -1 (i unmoved)
// when the bytes there are not one well-formed character (overlong forms,
// surrogates and values past U+10FFFF are not).
long next_utf8(std::string_view s, std::size_t& i);

}  // namespace winkit

#endif
