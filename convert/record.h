// Reading a bond record's fields and building its sort key.
#ifndef CONVERT_RECORD_H
#define CONVERT_RECORD_H

#include <cstddef>
#include <string_view>

#include "convert/layout.h"

namespace convert {

// The text of field f of rec: its bytes up to the first NUL inside the
// field, or all of them.  Points into rec.
std::string_view field_text(const unsigned char* rec, Field f);

// The sort key: the year text, then the month code ("A", "B", "C" for
// "10", "11", "12", otherwise the month text), upper-cased (ASCII a-z
// only), NUL-terminated in key.  Returns its length.  The key is never
// longer than year.width + month.width, so key needs that plus one byte.
std::size_t sort_key(const unsigned char* rec, const Layout& l, char* key);

}  // namespace convert

#endif
