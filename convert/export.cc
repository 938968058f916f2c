/*
 * Turns bond records into convert.asc lines, CSV or JSON, appending to a string the caller owns. A
 * table ties each format to a head, a bond and a tail function with the same signatures, so a
 * writer can run head once, bond for each record and tail with the count, whatever the format.
 * Record fields go from code page 437 to UTF-8 before the CSV or JSON quoting, and from_utf8 makes
 * the way back. Nothing is remembered between calls: the caller says which bond is first and how
 * many were written.
 */
#include "convert/export.h"

#include <cstdio>
#include <iterator>

#include "convert/line.h"
#include "convert/record.h"
#include "winkit/cp437.h"

namespace convert {
namespace {

// Text without a comma, quote, CR or LF goes out bare. Otherwise it is wrapped and each inner
// quote is written twice: a"b becomes "a""b".
void csv_field(std::string_view text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void json_string(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass
        // as below 0x20 and be escaped. As unsigned it is copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// *number is written on every path and must not be null; json_number relies on that, as it passes
// an unset bool.
std::string number_text(std::string_view field, bool* number) {
  *number = all_digits(field);
  if (!*number) return to_utf8(field);
  // Leading zeros dropped: JSON has none.
  const std::size_t nonzero = field.find_first_not_of('0');
  // "007" gives "7"; "000" has no nonzero digit, so the npos case keeps a single "0" instead of an
  // empty number.
  return std::string(nonzero == std::string_view::npos ? std::string_view("0") : field.substr(nonzero));
}

namespace {

// A number for digits, else the text as a string (number_text).
void json_number(std::string_view text, std::string& out) {
  bool number;
  const std::string shown = number_text(text, &number);
  if (number)
    out += shown;
  else
    json_string(shown, out);
}

void no_head(std::string_view, std::string_view, std::string_view, std::string&) {}
void no_tail(long, std::string&) {}
// The header line with its CR LF.
void csv_head(std::string_view, std::string_view, std::string_view, std::string& out) {
  out += kCsvHeader;
  out += "\r\n";
}

// The order of the rows is fixed: format_of picks them by index 0, 1 and 2, so a row moved here
// must move there too.
const FormatRow kFormatRows[] = {
    {Format::kAsc, "asc", "convert.asc", "the convert.asc lines (the default)", no_head, asc_bond,
     no_tail, true},
    {Format::kCsv, "csv", "convert.csv", "a spreadsheet's CSV in convert.csv", csv_head, csv_bond,
     no_tail, false},
    {Format::kJson, "json", "convert.json", "a JSON object in convert.json", json_head, json_bond,
     json_tail, false},
};

}  // namespace

const std::span<const FormatRow> kFormats{kFormatRows};

const FormatRow& format_of(Format f) {
  switch (f) {
    case Format::kAsc: return kFormats[0];
    case Format::kCsv: return kFormats[1];
    case Format::kJson: return kFormats[2];
  }
  // Reached only by a value outside the enumerators, which is treated as asc.
  return kFormats[0];
}

// The match is exact, case included, and *f keeps its old value when no word fits.
bool parse_format(std::string_view word, Format* f) {
  for (const FormatRow& row : kFormats)
    if (word == row.word) {
      *f = row.format;
      return true;
    }
  return false;
}

std::string format_words() {
  std::string s;
  const std::size_t n = std::size(kFormats);
  for (std::size_t i = 0; i < n; ++i) {
    // The separator goes before each word but the first, and " or " only before the last.
    if (i > 0) s += i + 1 == n ? " or " : ", ";
    s += kFormats[i].word;
  }
  return s;
}

// format_line fills the buffer and returns the length to append, so line needs no terminator here.
void asc_bond(const unsigned char* rec, const Layout& l, bool, std::string& out) {
  char line[kMaxLine];
  out.append(line, format_line(rec, l, line));
}

std::string to_utf8(std::string_view bytes) {
  std::string out;
  // Exact for plain ASCII; a byte from 0x80 up takes more than one byte in UTF-8, and the string
  // then grows by itself.
  out.reserve(bytes.size());
  append_utf8(bytes, out);
  return out;
}

void append_utf8(std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      winkit::append_utf8(out, winkit::cp437_to_unicode(b));
  }
}

bool from_utf8(std::string_view text, std::string& bytes, std::string* missing) {
  bytes.clear();
  // The whole text is checked before any of it is converted, so one bad sequence makes all of it
  // count as raw bytes and the two readings never mix. next_utf8 moves i past each character.
  for (std::size_t i = 0; i < text.size();)
    if (winkit::next_utf8(text, i) < 0) {
      bytes = text;
      return true;
    }
  for (std::size_t i = 0; i < text.size();) {
    // Keeps the start of the character, so that *missing gets its whole sequence. For example, the
    // two bytes C3 A9 (é) become the single byte 0x82. On failure, bytes still holds what was
    // converted before it.
    const std::size_t at = i;
    const auto c = static_cast<char32_t>(winkit::next_utf8(text, i));
    const int code = c < 0x80 ? static_cast<int>(c) : winkit::cp437_from_unicode(c);
    if (code < 0) {
      if (missing) *missing = text.substr(at, i - at);
      return false;
    }
    bytes += static_cast<char>(code);
  }
  return true;
}

// A one-digit month is accepted and padded: "92" and "7" give "1992-07". The digit checks come
// before the arithmetic, which relies on them.
std::string issue_date(std::string_view year, std::string_view month) {
  if (year.size() != 2 || !all_digits(year) || month.empty() || month.size() > 2 ||
      !all_digits(month))
    return "";
  const int yy = (year[0] - '0') * 10 + (year[1] - '0');
  const int mm = month.size() == 1 ? month[0] - '0' : (month[0] - '0') * 10 + (month[1] - '0');
  if (mm < 1 || mm > 12) return "";
  // YYYY-MM by hand: a formatted print per bond was a tenth of a large
  // conversion's time in the browser.
  const int yyyy = yy >= 41 ? 1900 + yy : 2000 + yy;
  // The array has no terminator, so the string is built with its size of seven.
  const char date[7] = {static_cast<char>('0' + yyyy / 1000), static_cast<char>('0' + yyyy / 100 % 10),
                        static_cast<char>('0' + yyyy / 10 % 10), static_cast<char>('0' + yyyy % 10), '-',
                        static_cast<char>('0' + mm / 10), static_cast<char>('0' + mm % 10)};
  return std::string(date, sizeof date);
}


// The order of the columns must stay that of kCsvHeader. Digits keep their leading zeros here,
// unlike in JSON, and a date that cannot be formed leaves the last column empty.
void csv_bond(const unsigned char* rec, const Layout& l, bool, std::string& out) {
  const std::string_view year = field_text(rec, l.year), month = field_text(rec, l.month);
  for (Field f : {l.serial, l.value, l.year, l.month}) {
    csv_field(to_utf8(field_text(rec, f)), out);
    out += ',';
  }
  csv_field(l.series, out);
  out += ',';
  out += issue_date(year, month);
  out += "\r\n";
}

// Ends right after the opening bracket, with no line end: json_bond starts its own line, and
// json_tail can close an empty array as [].
void json_head(std::string_view program, std::string_view version, std::string_view account,
               std::string& out) {
  out += "{\n  \"program\": ";
  json_string(program, out);
  out += ",\n  \"version\": ";
  json_string(version, out);
  out += ",\n  \"account\": ";
  json_string(to_utf8(account), out);
  out += ",\n  \"bonds\": [";
}

void json_bond(const unsigned char* rec, const Layout& l, bool first, std::string& out) {
  const std::string_view year = field_text(rec, l.year), month = field_text(rec, l.month);
  // The comma belongs to the bond that follows it, so no trailing comma is left whichever bond is
  // last. A wrong first would break the JSON.
  out += first ? "\n    {\"serial\": " : ",\n    {\"serial\": ";
  json_string(to_utf8(field_text(rec, l.serial)), out);
  out += ", \"value\": ";
  json_number(field_text(rec, l.value), out);
  out += ", \"year\": ";
  json_number(year, out);
  out += ", \"month\": ";
  json_number(month, out);
  out += ", \"series\": ";
  json_string(l.series, out);
  out += ", \"issue_date\": ";
  const std::string date = issue_date(year, month);
  if (date.empty())
    out += "null";
  else
    json_string(date, out);
  out += '}';
}

void json_tail(long count, std::string& out) {
  // With bonds written, the bracket goes on a line of its own; with a count of 0 it closes
  // directly behind the opening one.
  out += count > 0 ? "\n  ],\n  \"bond_count\": " : "],\n  \"bond_count\": ";
  out += std::to_string(count);
  out += "\n}\n";
}

}  // namespace convert
