#include "convert/pipeline.h"


#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bondconv/version.h"
#include "util/bytes.h"
#include "convert/line.h"
#include "convert/message.h"
#include "convert/names.h"
#include "convert/record.h"
#include "convert/repeated.h"
#include "safe/fresh.h"
#include "safe/publish.h"
#include "safe/temporary.h"
#include "program/start.h"
#include "platform/file.h"
#include "winkit/console.h"

namespace convert {

Stream bondfile;
btree::IX_DESC bondindex{};
Stream sortfile;
btree::IX_DESC sortindex{};
unsigned char bnd[kMaxRecord];
unsigned char srt[kMaxRecord];
DataSurvey bondsurvey;
Tally tally;

namespace {

const Layout* layout = &kBondRec;  // the records of the version converted
Stream ascfile;  // the temporary that becomes the result
// The result's name, and for "-" its name in messages and the descriptor
// of the real standard output (-1 for a file).
const char* result = "convert.asc";
bool result_named = false;  // by -o
bool preview = false;
Format format = Format::kAsc;
// Formats written beside the result's, each to its default file.
std::vector<Format> also;
int lines_fd = -1;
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

void refuse_account_file(const char* name);
const char* scratch_idx_name();

// Where the scratch files go: "" for the account's folder, under their old
// names, left there after the run as the old program left them; else a
// folder (the system's temporary one, or --scratch) where they are
// temporaries of this run, made exclusively and removed at its end, on
// failure and by an interrupt.
std::string scratch_dir;
safe::Temporary scratch_dat, scratch_idx;

// The descriptor of the scratch file name of the layout, made fresh; its
// name for messages in *made.  Ends the run when it cannot be made.
int make_scratch(const char* name, safe::Temporary& t, std::string* made) {
  std::string why;
  int fd;
  if (scratch_dir.empty()) {
    fd = safe::create_fresh(name, &why);
    if (fd < 0) fail("create", name, why.c_str());
    *made = name;
  } else {
    const std::string path = platform::join_path(scratch_dir, name);
    if (!t.create(path, nullptr, &why)) fail("create", path.c_str(), why.c_str());
    fd = platform::duplicate(t.fd);  // the stream or the library closes its own
    if (fd < 0) fail_errno("create", t.name.c_str());
    *made = t.name;
  }
  // Only this run reads its scratch files, through this descriptor alone.
  platform::keep_in_memory(fd);
  return fd;
}

// A scratch or result file must never be one of the account's own files
// (a link, or a case-blind match of a name): replacing it would destroy it.
void refuse_account_file(const char* name) {
  if (platform::same_file(name, bondfile.fd()) || platform::same_file(name, bondindex.ixfile))
    fail("create", name, "it is one of the account's own files");
}

// The scratch index's name for the library's lines.
const char* scratch_idx_name() { return scratch_idx.fd >= 0 ? scratch_idx.name.c_str() : layout->sortidx; }

}  // namespace

void reports(const Layout& l) {
  layout = &l;
  tally = {};
  forget_serials();
  redata();
  reindex();
  listbonds();
  library_file(scratch_idx_name());
  btree::close_index(&sortindex);
  library_file(nullptr);
}

void set_scratch(const char* dir) { scratch_dir = dir ? dir : ""; }

const Layout& layout_converted() { return *layout; }

void redata() {
  if (scratch_dir.empty()) refuse_account_file(layout->sortdat);
  std::string made;
  const int fd = make_scratch(layout->sortdat, scratch_dat, &made);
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
  auto len = static_cast<std::size_t>(layout->length);
  // Bytes across two records are no bond.
  if (ee.recptr >= 0 && ee.recptr % layout->length != 0) {
    ++tally.off_boundary;
    return;
  }
  switch (bondfile.read_at(ee.recptr, bnd, len)) {
    case Got::kRecord: {
      // Two entries cannot both be right about one record: it is listed
      // once, and the bond whose place was lost is counted.
      const auto n = static_cast<std::size_t>(ee.recptr / layout->length);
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
  // Read back through the descriptor it was made on: the name may lead
  // elsewhere by now.
  sortfile.rewind();
  if (scratch_dir.empty()) refuse_account_file(layout->sortidx);
  static std::string made;  // named by the library's stop line to the end
  const int fd = make_scratch(layout->sortidx, scratch_idx, &made);
  library_file(made.c_str());
  btree::make_index_on(fd, &sortindex, 1);
  const std::int64_t size = layout->length;
  std::int64_t position = 0;
  btree::ENTRY ee{};
  while (sortfile.read_next(srt, static_cast<std::size_t>(size))) {
    // A position past what RECPOS can hold could not be found again.
    if (position > INT32_MAX) fail("index", layout->sortdat, "too many records");
    sort_key(srt, *layout, ee.key);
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

namespace {

// The lines of a run to standard output, collected in a temporary file
// of the system's temporary folder (named, so that a full folder is said
// as that folder's) and copied out only when all of them could be written.
safe::Temporary lines_spool;

void copy_spool_out() {
  char buf[1 << 16];
  for (std::int64_t at = 0;;) {
    const long n = platform::read_at(lines_spool.fd, buf, sizeof buf, at);
    if (n < 0) fail_errno("read", lines_spool.name.c_str());
    if (n == 0) break;
    for (long done = 0; done < n;) {
      const long w = platform::write_some(lines_fd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail_errno("write", result);
      done += w;
    }
    at += n;
  }
  lines_spool.remove();
}

}  // namespace

const char* result_name() { return result; }

void set_preview() {
  set_result("-");
  preview = true;
}

bool is_preview() { return preview; }

bool result_is_convert_asc() {
  if (lines_fd >= 0) return false;
  std::string_view r = result;
  if (r.starts_with("./")) r.remove_prefix(2);
  return util::equal_nocase(r, "convert.asc");
}

void set_format(Format f) {
  format = f;
  if (!result_named) result = default_result(f);
}

Format result_format() { return format; }

void also_write(Format f) {
  // Each format once, the result's apart: two walks' lines in one file would be neither.
  assert(f != format && std::find(also.begin(), also.end(), f) == also.end());
  also.push_back(f);
}

void set_bond_listener(void (*listener)(const unsigned char* rec, const Layout& l)) { bond_listener = listener; }

void set_progress(void (*hook)(long entries)) {
  progress_hook = hook;
  entries_done = 0;
}

void set_result(const char* name) {
  result_named = true;
  if (std::strcmp(name, "-") != 0) {
    result = name;
    return;
  }
  result = "standard output";
  std::fflush(stdout);
  platform::binary_stdio();  // the lines as they are, on every system
  lines_fd = platform::duplicate(platform::kStandardOutput);
  if (lines_fd < 0 || !platform::duplicate_onto(platform::kStandardError, platform::kStandardOutput)) fail_errno("write", result);
  // Each write of the lines is checked; what stdout carries now is
  // standard error's.
  program::standard_output_is(nullptr);
}

namespace {

// Where the lines of listbonds go until they are known to be whole: the
// replacement's temporary file, or the spool of standard output.
int begin_result(safe::Replacement& replacement) {
  std::string why;
  if (lines_fd >= 0) {
    if (!lines_spool.create(platform::join_path(platform::temp_folder(), "lines"), nullptr, &why))
      fail("create", "a temporary file for the lines", why.c_str());
    const int fd = platform::duplicate(lines_spool.fd);
    if (fd < 0) fail_errno("create", lines_spool.name.c_str());
    return fd;
  }
  refuse_account_file(result);
  int fd = replacement.begin(result, &why);
  if (fd < 0) fail("create", result, why.c_str());
  return fd;
}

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
  format_of(f).head(program(), bondconv::kVersion, account_name(), text);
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
  format_of(f).bond(rec, *layout, first, text);
  out.append(text.data(), text.size());
}

// A format of also_write being written: its temporary until it is whole.
struct Beside {
  Format format;
  safe::Replacement replacement;
  Stream out;
};

// The walk of listbonds: every bond of the scratch index in key order
// into out, between the format's head and tail, and the same bonds into
// each of beside in its format.
void write_sorted_bonds(Stream& out, std::vector<std::unique_ptr<Beside>>& beside) {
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
      if (bond_listener) bond_listener(bnd, *layout);
    }
    entry_done();
  }
  library_file(nullptr);
  write_tail(out, format);
  for (auto& b : beside) write_tail(b->out, b->format);
}

// The result made public once it is whole: the replacement committed, or
// the spool copied to standard output.  A record that could not be
// listed keeps the previous file and ends the run.
void publish_result(safe::Replacement& replacement) {
  if (tally.unindexed > 0 || tally.unreadable > 0) {
    replacement.discard();
    stop(result, "not written: %s could not be listed%s",
         count_of(tally.unindexed + tally.unreadable, "record", "records").c_str(),
         lines_fd >= 0 ? "" : "; the previous file is kept");
  }
  std::string why;
  if (lines_fd >= 0)
    copy_spool_out();
  else if (!replacement.commit(&why))
    fail("write", result, why.c_str());
  // From here an interrupt leaves the result whole.
  winkit::set_interrupt_note(std::string(program()) + ": interrupted; " +
                             (lines_fd >= 0 ? "the lines were written to standard output"
                                            : shown(result) + " was written") + "\n");
}

}  // namespace

void listbonds() {
  safe::Replacement replacement;
  const int out = begin_result(replacement);
  // A write that fails names the file written: the spool's, in the
  // temporary folder, when the lines go to standard output.
  ascfile.adopt(out, lines_fd >= 0 ? lines_spool.name.c_str() : result);
  std::vector<std::unique_ptr<Beside>> beside;
  for (Format f : also) {
    const char* name = default_result(f);
    refuse_account_file(name);
    auto b = std::make_unique<Beside>();
    b->format = f;
    std::string why;
    const int fd = b->replacement.begin(name, &why);
    if (fd < 0) fail("create", name, why.c_str());
    b->out.adopt(fd, name);
    beside.push_back(std::move(b));
  }
  write_sorted_bonds(ascfile, beside);
  find_repeated_serials(scratch_idx_name());
  ascfile.close();
  for (auto& b : beside) b->out.close();
  safe::Replacement duplicates_file;
  if (duplicates_name()) refuse_account_file(duplicates_name());
  write_duplicates(duplicates_file);
  // A result that is not whole stops here, and takes the others with it.
  publish_result(replacement);
  for (auto& b : beside) {
    std::string why;
    if (!b->replacement.commit(&why)) fail("write", default_result(b->format), why.c_str());
  }
  commit_duplicates(duplicates_file);
}

void printbond(const btree::ENTRY& e, int list_switch, Stream& fptr) {
  Stream& data = list_switch == 1 ? sortfile : bondfile;
  if (data.read_at(e.recptr, bnd, static_cast<std::size_t>(layout->length)) != Got::kRecord) {
    std::fputs("Seek error - data file\n", stdout);
    ++tally.unreadable;
    return;
  }
  write_bond(bnd, fptr, format, tally.bonds == 0);
  ++tally.bonds;
  // Six digits at most: no sum of them can overflow.
  if (const std::string_view value = field_text(bnd, layout->value); all_digits(value))
    tally.face_value += std::stoll(std::string(value));
  else
    ++tally.not_numbers;
  note_serial(field_text(bnd, layout->serial));
}

void closefiles() {
  bondfile.close();
  sortfile.close();
  scratch_dat.remove();
  scratch_idx.remove();
  btree::close_index(&bondindex);
}

}  // namespace convert
