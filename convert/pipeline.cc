#include "convert/pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "convert/line.h"
#include "convert/message.h"
#include "convert/record.h"
#include "convert/safe_file.h"

namespace convert {

Stream bondfile;
btree::IX_DESC bondindex{};
Stream sortfile;
btree::IX_DESC sortindex{};
unsigned char bnd[kMaxRecord];
unsigned char srt[kMaxRecord];
Tally tally;

namespace {

const Layout* lay = &kBondRec;
Stream ascfile;  // the temporary that becomes convert.asc
constexpr const char* kResult = "convert.asc";
std::unordered_map<std::string, int> serial_count;

// A scratch or result file must never be one of the account's own files
// (a link, or a case-blind match of a name): replacing it would destroy it.
void refuse_account_file(const char* name) {
  if (same_file(name, bondfile.fd()) || same_file(name, bondindex.ixfile))
    fail("create", name, "it is one of the account's own files");
}

}  // namespace

void reports(const Layout& l) {
  lay = &l;
  tally = {};
  serial_count.clear();
  redata();
  reindex();
  listbonds();
  library_file(lay->sortidx);
  btree::close_index(&sortindex);
  library_file(nullptr);
}

void redata() {
  refuse_account_file(lay->sortdat);
  std::string why;
  if (!sortfile.create(lay->sortdat, &why)) fail("create", lay->sortdat, why.c_str());
  btree::ENTRY ee{};
  btree::first_key(&bondindex);
  while (btree::next_key(&ee, &bondindex) == 1) write_it(ee);
}

void write_it(const btree::ENTRY& ee) {
  auto len = static_cast<std::size_t>(lay->length);
  switch (bondfile.read_at(ee.recptr, bnd, len)) {
    case Got::kRecord:
      sortfile.append(bnd, len);
      return;
    case Got::kShort:
      ++tally.past_end;
      return;
    case Got::kBadPos:
      ++tally.bad_pos;
      return;
  }
}

void reindex() {
  sortfile.close();
  if (!sortfile.open(lay->sortdat)) fail_errno("open", lay->sortdat);
  refuse_account_file(lay->sortidx);
  std::string why;
  if (!safe::prepare_fresh(lay->sortidx, &why)) fail("create", lay->sortidx, why.c_str());
  library_file(lay->sortidx);
  btree::make_index(lay->sortidx, &sortindex, 1);
  const std::int64_t size = lay->length;
  std::int64_t position = 0;
  btree::ENTRY ee{};
  while (sortfile.read_next(srt, static_cast<std::size_t>(size))) {
    // A position past what RECPOS can hold could not be found again.
    if (position > INT32_MAX) fail("index", lay->sortdat, "too many records");
    sort_key(srt, *lay, ee.key);
    ee.recptr = static_cast<btree::RECPOS>(position);
    if (btree::add_key(&ee, &sortindex) != 1) {
      std::fputs("Error while adding key to index file", stdout);
      ++tally.unindexed;
    }
    position += size;
  }
  library_file(nullptr);
}

void listbonds() {
  refuse_account_file(kResult);
  safe::Replacement result;
  std::string why;
  int fd = result.begin(kResult, &why);
  if (fd < 0) fail("create", kResult, why.c_str());
  ascfile.adopt(fd, kResult);
  btree::ENTRY ee{};
  library_file(lay->sortidx);
  btree::first_key(&sortindex);
  while (btree::next_key(&ee, &sortindex) == 1) printbond(ee, 1, ascfile);
  library_file(nullptr);
  ascfile.close();
  if (tally.unindexed > 0 || tally.unreadable > 0) {
    result.discard();
    stop(kResult, "not written: %ld records could not be listed; the previous file is kept",
         tally.unindexed + tally.unreadable);
  }
  if (!result.commit(&why)) fail("write", kResult, why.c_str());
  for (const auto& [serial, n] : serial_count)
    if (n > 1) tally.repeated.push_back(serial);
  std::sort(tally.repeated.begin(), tally.repeated.end());
}

void printbond(const btree::ENTRY& e, int list_switch, Stream& fptr) {
  Stream& data = list_switch == 1 ? sortfile : bondfile;
  if (data.read_at(e.recptr, bnd, static_cast<std::size_t>(lay->length)) != Got::kRecord) {
    std::fputs("Seek error - data file\n", stdout);
    ++tally.unreadable;
    return;
  }
  char line[kMaxLine];
  fptr.append(line, format_line(bnd, *lay, line));
  ++tally.bonds;
  ++serial_count[std::string(field_text(bnd, lay->serial))];
}

void closefiles() {
  bondfile.close();
  sortfile.close();
  btree::close_index(&bondindex);
}

void print_summary(const char* datafile) {
  std::string s = std::to_string(tally.bonds) + (tally.bonds == 1 ? " bond" : " bonds") +
                  " written to " + kResult;
  const long skipped = tally.past_end + tally.bad_pos;
  if (skipped > 0) {
    s += "; " + std::to_string(skipped) + " index entries skipped (";
    if (tally.past_end > 0)
      s += std::to_string(tally.past_end) + " past the end of " + datafile;
    if (tally.past_end > 0 && tally.bad_pos > 0) s += ", ";
    if (tally.bad_pos > 0) s += std::to_string(tally.bad_pos) + " with an unreadable position";
    s += ")";
  }
  if (!tally.repeated.empty()) {
    // One line: the first few, then how many more.
    constexpr std::size_t kShown = 20;
    s += "; serial numbers on more than one bond:";
    for (std::size_t i = 0; i < tally.repeated.size() && i < kShown; ++i)
      s += " " + tally.repeated[i];
    if (tally.repeated.size() > kShown)
      s += " and " + std::to_string(tally.repeated.size() - kShown) + " more";
  }
  // The closing text has no line end of its own; on a shared terminal the
  // summary starts on the next line.
  std::fflush(stdout);
  if (::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO)) std::fputc('\n', stderr);
  note(nullptr, "%s", s.c_str());
}

}  // namespace convert
