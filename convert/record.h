// Reading a bond record's fields and building its sort key.
#ifndef CONVERT_RECORD_H
#define CONVERT_RECORD_H

#include <cstddef>
#include <string>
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

// The key the old products index a bond by: its serial, upper-cased
// (ASCII a-z only).
std::string serial_key(const unsigned char* rec, const Layout& l);

// Why text cannot be the field `what` ("serial", "value", "year",
// "month") of a record the old programs write, or "": a serial of 1 to
// width-1 characters without control characters, a value of 1 to width-1
// digits, a year of two digits, a month "1" to "12".
std::string field_problem(std::string_view text, Field f, const char* what);

// Whether every field of rec passes field_problem.  A record of the other
// version's length read with l, or bytes that are no record, fail it.
bool is_bond(const unsigned char* rec, const Layout& l);

}  // namespace convert

#endif
