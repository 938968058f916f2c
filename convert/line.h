// The line of convert.asc for one bond record.
#ifndef CONVERT_LINE_H
#define CONVERT_LINE_H

#include <cstddef>

#include "convert/layout.h"

namespace convert {

// Longest line of any layout: every field whole plus all padding and
// separators and the series code; far above what the layouts can give.
inline constexpr std::size_t kMaxLine = 128;

// Writes into out (at least kMaxLine bytes) the line for rec: serial
// padded to 13, blank, series, blank, value padded to 7, blank, month as
// two digits, blank, year padded to 4, blank, CR LF.  Padding never cuts:
// a longer text is written whole and pushes the rest along.  Months "10"
// to "12" go out as they are; any other month text gets a "0" in front
// and is padded to at least one character.  Returns the line's length.
std::size_t format_line(const unsigned char* rec, const Layout& l, char* out);

}  // namespace convert

#endif
