/*
 * Reads bond records laid out as fixed-width text fields, builds index keys from them and judges
 * whether the bytes form a bond. Each function that takes a record gets its text through
 * field_text, which copies nothing, so the record must outlive the view. The key builders check
 * nothing; is_bond does, taking an empty answer from field_problem as a pass.
 */
#include "convert/record.h"

#include "util/bytes.h"

#include <cstring>

namespace convert {

std::string_view field_text(const unsigned char* rec, Field f) {
  const char* p = reinterpret_cast<const char*>(rec) + f.offset;
  // The search stops at the field's width, so a field without a NUL cannot run into the next one.
  const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(f.width));
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p)
                      : static_cast<std::size_t>(f.width);
  return {p, n};
}

std::size_t sort_key(const unsigned char* rec, const Layout& l, char* key) {
  std::string_view year = field_text(rec, l.year);
  std::string_view month = field_text(rec, l.month);
  std::size_t n = 0;
  for (char c : year) key[n++] = c;
  // One character per month keeps byte order chronological: year "95", month "11" gives "95b",
  // then "95B", which sorts after "959"; a plain "9511" would sort before "952".
  if (month == "10")
    key[n++] = 'a';
  else if (month == "11")
    key[n++] = 'b';
  else if (month == "12")
    key[n++] = 'c';
  else
    for (char c : month) key[n++] = c;
  for (std::size_t i = 0; i < n; ++i) key[i] = util::ascii_upper(key[i]);
  key[n] = '\0';
  return n;
}

std::string serial_key(const unsigned char* rec, const Layout& l) {
  return util::ascii_upper(std::string(field_text(rec, l.serial)));
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The loop passes empty text, so it is refused here.
  return !s.empty();
}

std::string field_problem(std::string_view text, Field f, const char* what) {
  const std::size_t room = static_cast<std::size_t>(f.width - 1);  // one byte for the NUL
  const std::string_view w = what;
  if (w == "serial") {
    if (text.empty()) return "is empty";
    if (text.size() > room) return "is longer than " + std::to_string(room) + " characters";
    // Without the cast, bytes from 0x80 up would be refused where char is signed.
    for (char c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character";
    return "";
  }
  if (w == "value") {
    if (!all_digits(text)) return "is not a whole number of dollars";
    if (text.size() > room) return "is longer than " + std::to_string(room) + " digits";
    return "";
  }
  if (w == "year") return all_digits(text) && text.size() == 2 ? "" : "is not a two-digit year";
  // The sort key uses the month's text, so "05" is refused, not read as 5.
  static const char* const kMonths[] = {"1", "2", "3", "4",  "5",  "6",
                                        "7", "8", "9", "10", "11", "12"};
  for (const char* m : kMonths)
    if (text == m) return "";
  return "is not a month 1 to 12";
}

bool is_bond(const unsigned char* rec, const Layout& l) {
  return field_problem(field_text(rec, l.serial), l.serial, "serial").empty() &&
         field_problem(field_text(rec, l.value), l.value, "value").empty() &&
         field_problem(field_text(rec, l.year), l.year, "year").empty() &&
         field_problem(field_text(rec, l.month), l.month, "month").empty();
}

}  // namespace convert
