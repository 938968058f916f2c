// The bonds in the formats today's tools read: CSV (RFC 4180) for
// spreadsheets and JSON (RFC 8259) for scripts, both UTF-8.  Written by
// hand so that the programs need nothing but the compiler; the tests read
// the JSON back with a JSON library.
#ifndef CONVERT_EXPORT_H
#define CONVERT_EXPORT_H

#include <span>
#include <string>
#include <string_view>

#include "convert/layout.h"

namespace convert {

enum class Format { kAsc, kCsv, kJson };

// One result format, all the programs know of it: --format and the help
// text read the word and the words for it, the writers its three pieces.
// A new format is a new enumerator, a row of kFormats and a case of
// format_of (the compiler names a case that is missing).
struct FormatRow {
  Format format;
  const char* word;          // what --format takes
  const char* default_file;  // the result's name when -o gives none
  const char* help;          // what --help says of it
  // Before the first bond: program, its version and the account name.
  void (*head)(std::string_view, std::string_view, std::string_view, std::string&);
  // One bond (first: the first one written).
  void (*bond)(const unsigned char* rec, const Layout& l, bool first, std::string& out);
  // After the last: the count of bonds written.
  void (*tail)(long count, std::string& out);
  bool closing;  // the closing text about version 8's import follows it
};
const FormatRow& format_of(Format f);
// Every format, in the order of the enumerators.
extern const std::span<const FormatRow> kFormats;  // as many as the table in export.cc holds

// One of the words of kFormats; false for any other word.
bool parse_format(std::string_view word, Format* f);
// The words, for a message: "asc, csv or json".
std::string format_words();
// The result's name when -o gives none: convert.asc, .csv or .json.
inline const char* default_result(Format f) { return format_of(f).default_file; }

// The CSV header line without its line end.  Its first four columns are
// the lines mkbonds reads, so an export goes straight back into it.
inline constexpr const char kCsvHeader[] = "serial,value,year,month,series,issue_date";

// The bytes of a record's field as UTF-8: ASCII stays as it is, every byte
// from 0x80 up is the code-page-437 character the old product showed.
std::string to_utf8(std::string_view bytes);
// The same, appended to out.
void append_utf8(std::string_view bytes, std::string& out);

// The reverse of to_utf8, so that an export read back gives the old bytes:
// the code-page-437 bytes of UTF-8 text.  Text that is not UTF-8 is taken
// as the bytes of a tool that wrote the code page itself, as it stands.
// False, with the character in *missing, when code page 437 has no code
// for one of its characters.
bool from_utf8(std::string_view text, std::string& bytes, std::string* missing);

// "YYYY-MM" for a two-digit year and a month 1 to 12 (a year from 41 up
// is 19YY, below 41 20YY: no savings bond is older than 1941); "" when
// either is not such a number.
std::string issue_date(std::string_view year, std::string_view month);

// A field as the JSON gives it: its digits without leading zeros when it
// is all digits (*number set: a JSON number), else its UTF-8 text (a
// JSON string).  The page shows a field as this text.
std::string number_text(std::string_view field, bool* number);

// Appends text (UTF-8) as a JSON string: quote, backslash and every
// control character escaped (the short forms where JSON has them).
void json_string(std::string_view text, std::string& out);

// Appends the CSV line of rec, CR LF ended; a field holding a comma, a
// quote, CR or LF is quoted, its quotes doubled.  (first: as json_bond's,
// unused: every line stands alone.)
void csv_bond(const unsigned char* rec, const Layout& l, bool first, std::string& out);

// The JSON object in three pieces: the head names the program, its
// version and the account and opens the "bonds" array; each bond is one
// line (first: no comma before it); the tail closes the array, gives
// "bond_count" and ends the object.  value, year and month are numbers
// when their text is all digits, otherwise their text as a string, so
// nothing is lost; issue_date is null when it is empty.
void json_head(std::string_view program, std::string_view version, std::string_view account,
               std::string& out);
void json_bond(const unsigned char* rec, const Layout& l, bool first, std::string& out);
void json_tail(long count, std::string& out);

// The convert.asc line of rec, appended; the other pieces of asc add nothing.
void asc_bond(const unsigned char* rec, const Layout& l, bool first, std::string& out);

}  // namespace convert

#endif
