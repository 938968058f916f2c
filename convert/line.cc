#include "convert/line.h"

#include <cstring>
#include <string_view>

#include "convert/record.h"

namespace convert {
namespace {

// Appends text, then blanks up to width characters.
char* put(char* p, std::string_view text, std::size_t width) {
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  for (std::size_t n = text.size(); n < width; ++n) *p++ = ' ';
  return p;
}

}  // namespace

std::size_t format_line(const unsigned char* rec, const Layout& l, char* out) {
  // Every text whole, every padding blank, five separators, the month's
  // "0", the series and CR LF.
  static_assert(kMaxLine >= kMaxRecord + 13 + 7 + 1 + 4 + 5 + 1 + kMaxSeries + 2,
                "a line of the widest record must fit");
  std::string_view month = field_text(rec, l.month);
  char* p = out;
  p = put(p, field_text(rec, l.serial), 13);
  *p++ = ' ';
  p = put(p, l.series, 0);
  *p++ = ' ';
  p = put(p, field_text(rec, l.value), 7);
  *p++ = ' ';
  if (month == "10" || month == "11" || month == "12") {
    p = put(p, month, 2);
  } else {
    *p++ = '0';
    p = put(p, month, 1);
  }
  *p++ = ' ';
  p = put(p, field_text(rec, l.year), 4);
  *p++ = ' ';
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

}  // namespace convert
