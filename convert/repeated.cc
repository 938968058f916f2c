#include "convert/repeated.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/line.h"
#include "convert/message.h"
#include "convert/state.h"
#include "convert/record.h"
#include "util/bytes.h"

namespace convert {
namespace {

// One hash per listed bond's serial: 8 bytes a bond, where a map of the
// serials themselves took some 70 (74 MB at a million bonds).  The few
// hashes that repeat are turned back into serials by a second walk.
std::vector<std::uint64_t> serial_hashes;
std::uint64_t serial_hash(std::string_view s) { return util::fnv1a(s); }

// --duplicates: where every repeated serial is written with its bonds
// (null: nowhere), and their lines, by serial.
const char* duplicates = nullptr;
std::map<std::string, std::vector<std::string>> repeated_lines;

}  // namespace

void forget_serials() { serial_hashes.clear(); }

void note_serial(std::string_view serial) { serial_hashes.push_back(serial_hash(serial)); }

void set_duplicates(const char* name) { duplicates = name; }

const char* duplicates_name() { return duplicates; }

// The serials on more than one listed bond, sorted, into tally.repeated:
// exact, whatever the hashes share.  Walks sortindex again only when some
// hash repeats; with --duplicates it keeps the lines of those bonds.
void find_repeated_serials(const char* index_name) {
  auto& h = serial_hashes;
  std::sort(h.begin(), h.end());
  std::vector<std::uint64_t> twice;
  for (std::size_t i = 1; i < h.size(); ++i)
    if (h[i] == h[i - 1] && (twice.empty() || twice.back() != h[i])) twice.push_back(h[i]);
  std::vector<std::uint64_t>().swap(h);
  if (twice.empty()) return;
  std::unordered_map<std::string, int> count;
  btree::ENTRY entry{};
  unsigned char record[kMaxRecord];
  library_file(index_name);
  btree::first_key(&sortindex);
  while (btree::next_key(&entry, &sortindex) == 1) {
    if (sortfile.read_at(entry.recptr, record, static_cast<std::size_t>(layout_converted().length)) != Got::kRecord) continue;
    std::string serial(field_text(record, layout_converted().serial));
    if (!std::binary_search(twice.begin(), twice.end(), serial_hash(serial))) continue;
    ++count[serial];
    if (duplicates) {
      char line[kMaxLine];
      repeated_lines[serial].emplace_back(line, format_line(record, layout_converted(), line));
    }
  }
  library_file(nullptr);
  for (const auto& [serial, n] : count)
    if (n > 1) tally.repeated.push_back(serial);
  std::sort(tally.repeated.begin(), tally.repeated.end());
}

// The file of --duplicates, replaced whole: each repeated serial with the
// number of its bonds, then their convert.asc lines, a blank line after.
// Written whole into its temporary before the result is published, so a
// file that cannot be written stops the run with the older result kept;
// committed after it.
void write_duplicates(safe::Replacement& replacement) {
  if (!duplicates) return;
  std::string why;
  const int fd = replacement.begin(duplicates, &why);
  if (fd < 0) fail("create", duplicates, why.c_str());
  Stream out;
  out.adopt(fd, duplicates);
  for (const std::string& serial : tally.repeated) {
    const std::vector<std::string>& lines = repeated_lines[serial];
    const std::string head = serial + ": " + count_of(static_cast<long long>(lines.size()), "bond", "bonds") + "\r\n";
    out.append(head.data(), head.size());
    for (const std::string& l : lines) out.append(l.data(), l.size());
    out.append("\r\n", 2);
  }
  out.close();
}

void commit_duplicates(safe::Replacement& replacement) {
  std::string why;
  if (duplicates && !replacement.commit(&why)) fail("write", duplicates, why.c_str());
}

}  // namespace convert
