// The page's way into the converters and the recovery.  Each call works in
// the current folder of the browser's in-memory file system, where the
// page's worker put the user's files, runs the code the programs run, and
// posts what it found to the worker as one JSON object.  A failure ends
// the call the way it ends a program (its lines on standard error, exit
// status 1); the worker starts afresh for the next call.
#include <emscripten.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "btree/check.h"
#include "convert/export.h"
#include "convert/frame.h"
#include "convert/layout.h"
#include "convert/message.h"
#include "convert/pipeline.h"
#include "convert/stream.h"
#include "tools/bptool/recover.h"

// The worker's Module.onPost(kind, json).
EM_JS(void, post_to_page, (const char* kind, const char* json),
      { Module.onPost(UTF8ToString(kind), UTF8ToString(json)); });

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

bool is_v5(const std::string& name) {
  if (name.size() != std::strlen(convert::kV5Account)) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if ((name[i] | 0x20) != convert::kV5Account[i]) return false;
  return true;
}

const convert::Layout& layout_of(int version) { return version == 5 ? convert::kBondRec5 : convert::kBondRec; }

long progress_total = 1;
void post_progress(long entries) {
  Json j;
  j.num("done", entries).num("total", progress_total);
  post_to_page("progress", j.done());
}

}  // namespace

extern "C" {

// The accounts among the files, as --list finds them, with the version
// each one is converted as, and the files whose partner is missing.
EMSCRIPTEN_KEEPALIVE int web_list() {
  convert::set_program("bondconv");
  std::vector<std::string> dat_alone, idx_alone;
  const std::vector<convert::ListedAccount> accounts = convert::listed_accounts(nullptr, &dat_alone, &idx_alone);
  std::string list = "[";
  for (const convert::ListedAccount& a : accounts) {
    Json j;
    j.str("name", a.name).str("index", a.index).num("bonds", a.bonds).num("version", is_v5(a.name) ? 5 : 7);
    j.str("problem", a.problem).str("advice", a.advice);
    if (list.size() > 1) list += ',';
    list += j.done();
  }
  list += ']';
  Json j;
  j.raw("accounts", list).strings("dat_alone", dat_alone).strings("idx_alone", idx_alone);
  post_to_page("accounts", j.done());
  return 0;
}

// Converts one account into convert.asc, convert.csv and convert.json in
// the folder, as conv7 ACCOUNT (version 7) or conv5 --batch (version 5)
// do, one format after the other; entries is the index's count, for the
// progress.
EMSCRIPTEN_KEEPALIVE int web_convert(const char* account, int version, long entries) {
  const bool v5 = version == 5;
  convert::begin_run(v5 ? "conv5" : "conv7");
  constexpr convert::Format kFormats[] = {convert::Format::kAsc, convert::Format::kCsv, convert::Format::kJson};
  // Each format's pass walks the entries three times.
  progress_total = entries * 3 * static_cast<long>(std::size(kFormats));
  convert::set_progress(post_progress);
  char indexfile[convert::kAccountFileCap];
  if (v5) {
    if (!convert::open_account(convert::kBondRec5, convert::kV5Data, convert::kV5Index))
      convert::no_account(convert::kV5Data, false);
  } else {
    convert::open_named(account, indexfile);
  }
  std::string summary;
  std::vector<std::string> files;
  for (convert::Format f : kFormats) {
    convert::set_format(f);
    convert::reports(layout_of(version));
    if (f == convert::Format::kAsc)
      summary = std::string(convert::program()) + ": " + convert::summary_text(convert::bondfile.name());
    files.emplace_back(convert::default_result(f));
  }
  const long bonds = convert::tally.bonds;
  convert::closefiles();
  convert::set_progress(nullptr);
  Json j;
  j.str("summary", summary).num("bonds", bonds).strings("files", files);
  j.str("closing", convert::closing_text(v5 ? "Pellin" : "Norvane"));
  post_to_page("converted", j.done());
  return 0;
}

// bptool recover DAMAGED -o NAME-recovered.idx with the account's data file
// as the witness, for the account's layout; the report as the tool writes
// it, and the bonds the new index holds.
EMSCRIPTEN_KEEPALIVE int web_recover(const char* account, int version) {
  convert::set_program("bptool");
  const convert::Layout& l = layout_of(version);
  const std::string base = version == 5 ? convert::kV5Account : account;
  char dat[256], idx[256];
  const std::string data = convert::find_nocase((base + ".dat").c_str(), dat, sizeof dat);
  const std::string index = convert::find_nocase((base + ".idx").c_str(), idx, sizeof idx);
  const std::string out = base + "-recovered.idx";
  bptool::RecoverOptions o;
  o.damaged = index.c_str();
  o.out = out.c_str();
  o.data = data.c_str();
  o.record_size = l.length;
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
  Json j;
  j.num("status", status).str("report", report).str("index", out).str("replaces", index).num("bonds", bonds);
  post_to_page("recovered", j.done());
  return status;
}

}  // extern "C"
