// The page's way into the converters and the recovery.  Each call works in
// the current folder of the browser's in-memory file system, where the
// page's worker put the user's files, runs the code the programs run, and
// posts what it found to the worker as one JSON object.  A failure ends
// the call the way it ends a program (its lines on standard error, exit
// status 1); the worker starts afresh for the next call.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "btree/check.h"
#include "util/bytes.h"
#include "convert/export.h"
#include "convert/frame.h"
#include "convert/layout.h"
#include "convert/message.h"
#include "convert/messages.h"
#include "convert/pipeline.h"
#include "convert/record.h"
#include "convert/stream.h"
#include "convert/survey.h"
#include "platform/file.h"
#include "tools/bptool/recover.h"
#include "program/name.h"

// The worker's Module.onPost(kind, json).
EM_JS(void, post_to_page, (const char* kind, const char* json),
      { Module.onPost(UTF8ToString(kind), UTF8ToString(json)); });

// The worker's Module.onTable(columns), the bonds in columns: texts as
// one string each (its fields NUL-ended) with where each starts, numbers
// in typed arrays, all copied out of the module's memory.
EM_JS(void, post_table, (int n, const char* series, const char* serials, int serials_size,
                         const std::int32_t* serial_at, const char* values, int values_size,
                         const std::int32_t* value_at, const char* issues, int issues_size,
                         const std::int32_t* issue_at, const std::int32_t* value, const std::int32_t* issue), {
  const decoder = new TextDecoder();
  const packed = (p, size, at) => ({text: decoder.decode(HEAPU8.subarray(p, p + size)),
                                    at: HEAP32.slice(at >> 2, (at >> 2) + n + 1)});
  Module.onTable({n, series: UTF8ToString(series), serial: packed(serials, serials_size, serial_at),
                  valueText: packed(values, values_size, value_at), issueText: packed(issues, issues_size, issue_at),
                  value: HEAP32.slice(value >> 2, (value >> 2) + n), issue: HEAP32.slice(issue >> 2, (issue >> 2) + n)});
});
namespace {

// Text for the page: the programs' lines are bytes; a serial in them is
// code page 437, as in the exports.  Valid UTF-8 (file names as the
// browser gave them) stays as it is.
std::string page_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > bytes.size()) return convert::to_utf8(bytes);
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return convert::to_utf8(bytes);
    i += n;
  }
  return std::string(bytes);
}

struct Json {
  std::string text;
  bool first = true;
  Json() { text = "{"; }
  Json& key(const char* k) {
    if (!first) text += ',';
    first = false;
    convert::json_string(k, text);
    text += ':';
    return *this;
  }
  Json& str(const char* k, std::string_view v) {
    key(k);
    convert::json_string(page_text(v), text);
    return *this;
  }
  Json& num(const char* k, long v) {
    key(k);
    text += std::to_string(v);
    return *this;
  }
  Json& strings(const char* k, const std::vector<std::string>& v) {
    key(k);
    text += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) text += ',';
      convert::json_string(page_text(v[i]), text);
    }
    text += ']';
    return *this;
  }
  Json& raw(const char* k, const std::string& json) {
    key(k);
    text += json;
    return *this;
  }
  const char* done() {
    text += '}';
    return text.c_str();
  }
};

// What the page is to say, as {key, text}: a row's page form
// (convert/messages.h).
std::string said(const char* key, const std::string& text) {
  Json j;
  j.str("key", key).str("text", text);
  return j.done();
}
std::string said(convert::Msg id, convert::MessageValues values) {
  return said(convert::message_row(id).key, convert::page_form(id, values));
}

// A stop's message as the page says it, posted before the run ends.
void tell(const char* key, const std::string& text) { post_to_page("said", said(key, text).c_str()); }

// The page's forms of every row, by key: the page fills in those it says
// itself (a file changed after it was chosen, a run cancelled).
std::string page_forms() {
  Json j;
  for (const convert::MessageRow& row : convert::message_rows()) j.str(row.key, row.page);
  return j.done();
}

// A count as the page shows it: "1,000,000 bonds".
std::string counted(long long n, const char* one, const char* many) {
  return convert::amount(n) + " " + (n == 1 ? one : many);
}

// Where the whole report of a recovery is offered.
constexpr char kReport[] = "recovery-report.txt";

const convert::Layout& layout_of(int version) { return version == 5 ? convert::kBondRec5 : convert::kBondRec; }

// A data file without its index: the version its bytes are of and the
// whole records it holds, as a listed account's data file is surveyed.
std::string lone_data(const std::string& name) {
  convert::DataSurvey survey;
  if (const int fd = platform::open_file(name.c_str(), platform::kRead); fd >= 0) {
    survey = convert::survey_data(fd, convert::kBondRec);
    platform::close_file(fd);
  }
  Json j;
  j.str("name", name).num("version", (survey.other ? convert::kBondRec5 : convert::kBondRec).version);
  j.num("records", static_cast<long>(survey.records)).num("size", static_cast<long>(survey.size));
  j.num("holds_bonds", convert::holds_bonds(survey));
  const std::string index = name.substr(0, name.size() - 4) + ".idx";
  const convert::Msg row = survey.size == 0                  ? convert::Msg::kDataEmpty
                           : !convert::holds_bonds(survey) ? convert::Msg::kDataNotBonds
                                                           : convert::Msg::kIndexMissing;
  j.raw("said", said(row, {{"data", convert::shown(name)}, {"index", convert::shown(index)}}));
  return j.done();
}

// An index without its data file.
std::string lone_index(const std::string& name) {
  Json j;
  j.str("name", name);
  j.raw("said", said(convert::Msg::kDataMissing, {{"index", convert::shown(name)},
                                                  {"data", convert::shown(name.substr(0, name.size() - 4) + ".dat")}}));
  return j.done();
}

// The download of the serials on more than one bond.
constexpr char kRepeated[] = "repeated-serials.txt";

// The bonds as listbonds writes them, for the page's table and chart:
// each field as the JSON export gives it (number_text), so the table
// says what convert.json says.  A text's start counts UTF-16 units, as
// the page's strings do.  Invariant: every *_at holds one start more than
// there are bonds, the last the end of its run.
struct Columns {
  std::string serials, values, issues;
  std::vector<std::int32_t> serial_at{0}, value_at{0}, issue_at{0};
  std::vector<std::int32_t> value;                // -1: no number (its text is in values)
  std::vector<std::int32_t> issue;                // YYYYMM; -1: no issue date
  // Face value by issue year (1941 to 2040: issue_date's years), of dated bonds.
  static constexpr int kFirstYear = 1941;
  long long by_year[100] = {};
  bool year_seen[100] = {};
  // Room for a run of bonds, taken at once rather than grown.
  void reserve(std::size_t bonds) {
    for (auto* at : {&serial_at, &value_at, &issue_at}) at->reserve(bonds + 1);
    value.reserve(bonds);
    issue.reserve(bonds);
    serials.reserve(bonds * 12);
    values.reserve(bonds * 4);
    issues.reserve(bonds * 8);
  }
};
Columns columns;

// Appends the text run's last text (from its byte from on) and its end.
void ended(std::string& run, std::size_t from, std::vector<std::int32_t>& at) {
  std::int32_t units = 0;
  for (std::size_t i = from; i < run.size(); ++i) {
    const auto b = static_cast<unsigned char>(run[i]);
    units += (b & 0xC0) != 0x80;  // a character's first byte
    units += b >= 0xF0;           // beyond the first plane: two units
  }
  run += '\0';
  at.push_back(at.back() + units + 1);
}

void on_bond(const unsigned char* rec, const convert::Layout& l) {
  Columns& c = columns;
  std::size_t from = c.serials.size();
  convert::append_utf8(convert::field_text(rec, l.serial), c.serials);
  ended(c.serials, from, c.serial_at);
  bool number;
  const std::string value = convert::number_text(convert::field_text(rec, l.value), &number);
  // Six digits at most.
  const int face = number ? std::atoi(value.c_str()) : 0;
  c.value.push_back(number ? face : -1);
  from = c.values.size();
  c.values += value;
  ended(c.values, from, c.value_at);
  const std::string_view year = convert::field_text(rec, l.year), month = convert::field_text(rec, l.month);
  const std::string date = convert::issue_date(year, month);  // YYYY-MM
  from = c.issues.size();
  if (!date.empty()) {
    const int yyyy = (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0');
    c.issue.push_back(yyyy * 100 + (date[5] - '0') * 10 + (date[6] - '0'));
    c.issues.append(date, 5, 2).append(1, '/').append(date, 0, 4);
    if (number) {
      c.by_year[yyyy - Columns::kFirstYear] += face;
      c.year_seen[yyyy - Columns::kFirstYear] = true;
    }
  } else {
    c.issue.push_back(-1);
    bool n;
    c.issues.append(convert::number_text(month, &n)).append(1, '/').append(convert::number_text(year, &n));
  }
  ended(c.issues, from, c.issue_at);
}

long progress_total = 1;
void post_progress(long entries) {
  Json j;
  j.num("done", entries).num("total", progress_total);
  post_to_page("progress", j.done());
}

}  // namespace

extern "C" {

// The accounts among the files, as --list finds them, each listed under
// the version its data file is of whatever its name (the page runs the
// conversion of that version: a browser has no second program to send
// the user to), with the files whose partner is missing.
EMSCRIPTEN_KEEPALIVE int web_list() {
  program::set_name("bondconv");
  convert::set_page_listener(tell);
  std::vector<std::string> dat_alone, idx_alone;
  std::vector<convert::ListedAccount> accounts =
      convert::listed_accounts(convert::kBondRec, nullptr, &dat_alone, &idx_alone);
  for (convert::ListedAccount& a : accounts)
    if (a.layout != &convert::kBondRec)
      for (convert::ListedAccount& other : convert::listed_accounts(*a.layout, a.name.c_str()))
        if (other.name == a.name) a = std::move(other);
  std::string list = "[";
  for (const convert::ListedAccount& a : accounts) {
    Json j;
    j.str("name", a.name).str("data", a.data).str("index", a.index).num("bonds", a.bonds);
    j.num("version", a.layout->version);
    j.str("about", convert::about_account(a)).num("records", static_cast<long>(a.survey.records));
    j.num("size", static_cast<long>(a.survey.size)).num("holds_bonds", convert::holds_bonds(a.survey));
    j.str("problem", a.problem).str("advice", a.advice);
    const convert::MessageRow& row = convert::message_row(convert::listed_row(a));
    j.raw("said", said(row.key, convert::listed_text(row.page, a)));
    if (list.size() > 1) list += ',';
    list += j.done();
  }
  list += ']';
  std::string lone = "[";
  for (const std::string& d : dat_alone) lone += (lone.size() > 1 ? "," : "") + lone_data(d);
  lone += ']';
  std::string lone_idx = "[";
  for (const std::string& i : idx_alone) lone_idx += (lone_idx.size() > 1 ? "," : "") + lone_index(i);
  lone_idx += ']';
  Json j;
  j.raw("accounts", list).raw("dat_alone", lone).raw("idx_alone", lone_idx);
  j.raw("words", page_forms()).raw("no_account", said(convert::Msg::kNoAccount, {}));
  post_to_page("accounts", j.done());
  return 0;
}

// Converts the account of the data file and index given (as listed) into
// convert.asc, convert.csv and convert.json in the folder, as conv7
// ACCOUNT (version 7) or conv5 --batch (version 5) do, whatever the
// files' names, in one pass writing every format; entries is the index's
// count, for the progress.  The folder holds only this account's files,
// so no other case of their names is there to refuse.
EMSCRIPTEN_KEEPALIVE int web_convert(const char* data, const char* index, int version, long entries) {
  const bool v5 = version == 5;
  convert::begin_run(v5 ? "conv5" : "conv7");
  convert::set_page_listener(tell);
  // The pass walks the entries three times.
  progress_total = entries * 3;
  convert::set_progress(post_progress);
  // As many as the index names, up to a few million (a damaged index may
  // name far more than its bonds); beyond, the columns grow as they fill.
  columns.reserve(static_cast<std::size_t>(std::clamp(entries, 0L, 1L << 22)));
  convert::set_bond_listener(on_bond);
  if (!convert::open_account(layout_of(version), data, index)) convert::no_account(data, false);
  std::vector<std::string> files;
  for (const convert::FormatRow& row : convert::kFormats) {
    // The first is convert.asc, the result the programs' words are of.
    if (files.empty()) convert::set_format(row.format);
    else convert::also_write(row.format);
    files.emplace_back(row.default_file);
  }
  // The repeated serials with their lines, as --duplicates writes them.
  convert::set_duplicates(kRepeated);
  convert::reports(layout_of(version));
  if (!convert::tally.repeated.empty()) files.emplace_back(kRepeated);
  // What the programs say after writing convert.asc, in the page's form.
  const std::string summary = convert::summary_text(convert::bondfile.name(), true);
  const std::string closing = convert::closing_text(v5 ? "Pellin" : "Norvane");
  const long bonds = convert::tally.bonds;
  // Bonds missing from the result: the files are written, as the programs
  // write them, and the run's status is 1.
  const int status = convert::bonds_missing() ? 1 : 0;
  const std::string missing =
      status ? convert::page_form(convert::Msg::kBondsMissing,
                                  {{"missing", convert::missing_words(convert::bondfile.name())}})
             : "";
  convert::closefiles();
  convert::set_progress(nullptr);
  convert::set_bond_listener(nullptr);
  Json j;
  j.str("summary", summary).num("bonds", bonds).strings("files", files);
  j.num("status", status).str("missing", missing);
  j.str("closing", closing);
  // The totals as the summary counts them, and the chart's figures.
  Json totals;
  totals.str("series", layout_of(version).series).str("bonds", counted(bonds, "bond", "bonds"));
  totals.str("face_value", "$" + convert::amount(convert::tally.face_value));
  j.raw("totals", totals.done());
  std::string chart = "[";
  for (int k = 0; k < 100; ++k)
    if (columns.year_seen[k])
      chart += (chart.size() > 1 ? ",[" : "[") + std::to_string(Columns::kFirstYear + k) + ',' +
               std::to_string(columns.by_year[k]) + ",\"$" + convert::amount(columns.by_year[k]) + "\"]";
  j.raw("chart", chart + "]");
  post_to_page("converted", j.done());
  const Columns& c = columns;
  post_table(static_cast<int>(c.value.size()), layout_of(version).series, c.serials.data(),
             static_cast<int>(c.serials.size()), c.serial_at.data(), c.values.data(), static_cast<int>(c.values.size()),
             c.value_at.data(), c.issues.data(), static_cast<int>(c.issues.size()), c.issue_at.data(), c.value.data(),
             c.issue.data());
  return status;
}

// What the converters' advice says: bptool recover DAMAGED -o
// NAME-recovered.idx with the account's data file as the witness, for the
// account's layout; without an index (from_data), bptool recover --data
// NAME.dat -o NAME.idx (indexfile names it); add_unnamed adds the records
// no entry names (--add-unnamed).  The report as the tool writes it, and
// the bonds the new index holds.
EMSCRIPTEN_KEEPALIVE int web_recover(const char* datafile, const char* indexfile, int version, int from_data,
                                     int add_unnamed) {
  program::set_name("bptool");
  convert::set_page_listener(tell);
  const convert::Layout& l = layout_of(version);
  const std::string data = datafile, index = indexfile;
  const std::string out = from_data ? index : index.substr(0, index.size() - 4) + "-recovered.idx";
  bptool::RecoverOptions o;
  o.damaged = from_data ? nullptr : index.c_str();
  o.out = out.c_str();
  o.data = data.c_str();
  o.record_size = l.length;
  o.add_unnamed = add_unnamed != 0;
  std::string report;
  std::FILE* r = std::tmpfile();
  const int status = r ? bptool::recover(o, stdout, r) : 1;
  if (r) {
    std::rewind(r);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, r)) > 0;) report.append(buf, n);
    std::fclose(r);
  }
  long bonds = 0;
  if (status == 0) {
    const btree::CheckReport c = btree::check_file(out.c_str());
    bonds = c.ok() ? c.stats.entries : 0;
  }
  // What came back, or the next step when nothing did.
  using convert::Msg;
  const Msg outcome = status != 0 ? (from_data ? Msg::kMakeIndexFailed : Msg::kRecoveryFailed)
                                  : (from_data ? Msg::kRecoveredFromData : Msg::kRecoveredFromIndex);
  // The data file's records the new index does not name: bonds whose
  // entries were lost, or deleted ones; the report says which.
  std::string unnamed = "null";
  if (status == 0 && !from_data && !add_unnamed) {
    convert::DataSurvey survey;
    if (const int fd = platform::open_file(data.c_str(), platform::kRead); fd >= 0) {
      survey = convert::survey_data(fd, l);
      platform::close_file(fd);
    }
    if (const long long left = survey.records - bonds; left > 0)
      unnamed = said(Msg::kRecordsUnnamed,
                     {{"data", convert::shown(data)},
                      {"records", counted(survey.records, "record", "records")},
                      {"left", left == 1 ? std::string("1 is") : convert::amount(left) + " are"},
                      {"report", kReport}});
  }
  Json j;
  j.raw("said", said(outcome, {{"bonds", counted(bonds, "bond", "bonds")},
                                {"data", convert::shown(data)},
                                {"index", convert::shown(out)},
                                {"damaged", convert::shown(index)}}));
  j.raw("unnamed", unnamed).str("report_file", kReport);
  j.num("status", status).str("report", report).str("index", out).str("replaces", index).num("bonds", bonds);
  j.str("data", data).num("from_data", from_data).num("add_unnamed", add_unnamed);
  post_to_page("recovered", j.done());
  return status;
}

}  // extern "C"
