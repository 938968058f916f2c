// The text form of keys and positions in every line bptool reads or writes.
//
// A key is one token: the bytes '"', '\\', blank and every byte outside
// 0x21..0x7E are written \xHH (two lower-case hex digits), every other byte
// stands as itself, and the token "" alone is the empty key.  Reading also
// takes upper-case hex digits and escapes of bytes that need none.
// RECPTR and IDXPTR are signed decimal 32-bit integers.
#ifndef TOOLS_BPTOOL_KEY_TEXT_H
#define TOOLS_BPTOOL_KEY_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "btree/btree.h"

namespace bptool {

std::string encode_key(std::string_view key);

// The bytes a token stands for, or nullopt with *why set.
std::optional<std::string> decode_key(std::string_view token, std::string* why);

// A signed decimal 32-bit integer: optional '-', digits, nothing else.
std::optional<std::int32_t> parse_recpos(std::string_view word);

// Fills *e (idxptr -1, recptr, key) from a key token; false with *why set
// when the token is malformed or names no storable key (a NUL byte, or
// more than 99 bytes).
bool entry_from_token(std::string_view token, btree::RECPOS recptr, btree::ENTRY* e, std::string* why);

// "RECPTR IDXPTR KEY" of an entry as the library returned it.
std::string entry_text(const btree::ENTRY& e);

// The key of an entry, up to its NUL.
std::string_view entry_key(const btree::ENTRY& e);

}  // namespace bptool

#endif
