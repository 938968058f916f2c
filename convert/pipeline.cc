#include "convert/pipeline.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bondconv/version.h"
#include "convert/message.h"
#include "convert/record.h"
#include "convert/repeated.h"
#include "convert/scratch.h"
#include "safe/publish.h"
#include "program/name.h"

namespace convert {

namespace {

// One bit per whole record of the data file, set when an entry names it:
// a million bonds take 125 KB, and a position named twice is found as the
// walk meets it.
std::vector<std::uint64_t> named_records;
void (*progress_hook)(long) = nullptr;
long entries_done = 0;
void (*bond_listener)(const unsigned char* rec, const Layout& l) = nullptr;

// One more entry through one of the three walks.
inline void entry_done() {
  if (progress_hook && (++entries_done & 4095) == 0) progress_hook(entries_done);
}

// The scratch index's name for the library's lines.
const char* scratch_idx_name() { return scratch_index_name(layout_converted()); }

}  // namespace

void reports(const Layout& l) {
  converted_layout = &l;
  tally = {};
  forget_serials();
  redata();
  reindex();
  listbonds();
  library_file(scratch_idx_name());
  btree::close_index(&sortindex);
  library_file(nullptr);
}

void redata() {
  std::string made;
  const int fd = make_scratch(layout_converted(), Scratch::kData, &made);
  sortfile.adopt(fd, made.c_str());
  named_records.assign(static_cast<std::size_t>(bondsurvey.records / 64 + 1), 0);
  btree::ENTRY ee{};
  btree::first_key(&bondindex);
  while (btree::next_key(&ee, &bondindex) == 1) {
    write_it(ee);
    entry_done();
  }
  long long named = 0;
  for (std::uint64_t w : named_records) named += std::popcount(w);
  tally.unnamed = std::max(0LL, bondsurvey.records - named);
  std::vector<std::uint64_t>().swap(named_records);
}

void write_it(const btree::ENTRY& ee) {
  const Layout& layout = layout_converted();
  auto len = static_cast<std::size_t>(layout.length);
  // Bytes across two records are no bond.
  if (ee.recptr >= 0 && ee.recptr % layout.length != 0) {
    ++tally.off_boundary;
    return;
  }
  switch (bondfile.read_at(ee.recptr, bnd, len)) {
    case Got::kRecord: {
      // Two entries cannot both be right about one record: it is listed
      // once, and the bond whose place was lost is counted.
      const auto n = static_cast<std::size_t>(ee.recptr / layout.length);
      if (n / 64 >= named_records.size()) named_records.resize(n / 64 + 1, 0);  // a file grown since its survey
      std::uint64_t& word = named_records[n / 64];
      const std::uint64_t bit = std::uint64_t{1} << (n % 64);
      if (word & bit) {
        ++tally.named_twice;
        return;
      }
      word |= bit;
      sortfile.append(bnd, len);
      return;
    }
    case Got::kShort:
      ++tally.past_end;
      return;
    case Got::kBadPos:
      ++tally.bad_pos;
      return;
  }
}

void reindex() {
  const Layout& layout = layout_converted();
  // Read back through the descriptor it was made on: the name may lead
  // elsewhere by now.
  sortfile.rewind();
  static std::string made;  // named by the library's stop line to the end
  const int fd = make_scratch(layout, Scratch::kIndex, &made);
  library_file(made.c_str());
  btree::make_index_on(fd, &sortindex, 1);
  const std::int64_t size = layout.length;
  std::int64_t position = 0;
  btree::ENTRY ee{};
  while (sortfile.read_next(srt, static_cast<std::size_t>(size))) {
    // A position past what RECPOS can hold could not be found again.
    if (position > INT32_MAX) fail("index", layout.sortdat, "too many records");
    sort_key(srt, layout, ee.key);
    ee.recptr = static_cast<btree::RECPOS>(position);
    if (btree::add_key(&ee, &sortindex) != 1) {
      std::fputs("Error while adding key to index file", stdout);
      ++tally.unindexed;
    }
    position += size;
    entry_done();
  }
  library_file(nullptr);
}

void set_bond_listener(void (*listener)(const unsigned char* rec, const Layout& l)) { bond_listener = listener; }

void set_progress(void (*hook)(long entries)) {
  progress_hook = hook;
  entries_done = 0;
}

namespace {

// The account's name for the JSON: its data file as found, without the
// extension.
std::string account_name() {
  std::string name = bondfile.name();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// What goes before the first bond and after the last, and each bond, as
// the format's row of kFormats writes them.
void write_head(Stream& out, Format f) {
  std::string text;
  format_of(f).head(program::name(), bondconv::kVersion, account_name(), text);
  out.append(text.data(), text.size());
}

void write_tail(Stream& out, Format f) {
  std::string text;
  format_of(f).tail(tally.bonds, text);
  out.append(text.data(), text.size());
}

void write_bond(const unsigned char* rec, Stream& out, Format f, bool first) {
  static std::string text;  // kept, so a bond costs no allocation
  text.clear();
  format_of(f).bond(rec, layout_converted(), first, text);
  out.append(text.data(), text.size());
}

// The walk of listbonds: every bond of the scratch index in key order
// into out, between the format's head and tail, and the same bonds into
// each of beside in its format.
void write_sorted_bonds(ResultFiles& files) {
  Stream& out = *files.out;
  const Format format = result_format();
  auto& beside = files.beside;
  write_head(out, format);
  for (auto& b : beside) write_head(b->out, b->format);
  btree::ENTRY ee{};
  library_file(scratch_idx_name());
  btree::first_key(&sortindex);
  while (btree::next_key(&ee, &sortindex) == 1) {
    const long before = tally.bonds;
    printbond(ee, 1, out);
    // bnd holds the bond printbond wrote.
    if (tally.bonds > before) {
      for (auto& b : beside) write_bond(bnd, b->out, b->format, before == 0);
      if (bond_listener) bond_listener(bnd, layout_converted());
    }
    entry_done();
  }
  library_file(nullptr);
  write_tail(out, format);
  for (auto& b : beside) write_tail(b->out, b->format);
}

}  // namespace

void listbonds() {
  ResultFiles files;
  open_results(files);
  write_sorted_bonds(files);
  find_repeated_serials(scratch_idx_name());
  close_results(files);
  safe::Replacement duplicates_file;
  if (duplicates_name()) refuse_account_file(duplicates_name());
  write_duplicates(duplicates_file);
  publish_results(files);
  commit_duplicates(duplicates_file);
}

void printbond(const btree::ENTRY& e, int list_switch, Stream& fptr) {
  const Layout& layout = layout_converted();
  Stream& data = list_switch == 1 ? sortfile : bondfile;
  if (data.read_at(e.recptr, bnd, static_cast<std::size_t>(layout.length)) != Got::kRecord) {
    std::fputs("Seek error - data file\n", stdout);
    ++tally.unreadable;
    return;
  }
  write_bond(bnd, fptr, result_format(), tally.bonds == 0);
  ++tally.bonds;
  // Six digits at most: no sum of them can overflow.
  if (const std::string_view value = field_text(bnd, layout.value); all_digits(value))
    tally.face_value += std::stoll(std::string(value));
  else
    ++tally.not_numbers;
  note_serial(field_text(bnd, layout.serial));
}

void closefiles() {
  bondfile.close();
  sortfile.close();
  remove_scratch();
  btree::close_index(&bondindex);
}

}  // namespace convert
