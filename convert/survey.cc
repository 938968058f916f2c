#include "convert/survey.h"

#include "convert/record.h"
#include "convert/names.h"
#include "platform/file.h"
#include "platform/path.h"
#include "util/bytes.h"

namespace convert {
namespace {

// The share of up to kSample records, evenly spread, that are bonds
// under l; 0 for a file without a whole record.
double bond_share(int fd, std::int64_t size, const Layout& l) {
  const std::int64_t n = size / l.length;
  if (n == 0) return 0;
  const std::int64_t step = n <= kSample ? 1 : n / kSample;
  int seen = 0, bonds = 0;
  unsigned char rec[kMaxRecord];
  for (std::int64_t i = 0; i < n && seen < kSample; i += step, ++seen)
    if (platform::read_at(fd, rec, static_cast<std::size_t>(l.length), i * l.length) == l.length &&
        is_bond(rec, l))
      ++bonds;
  return static_cast<double>(bonds) / seen;
}

}  // namespace

DataSurvey survey_data(int fd, const Layout& l) {
  DataSurvey s;
  s.size = platform::file_size(fd);
  if (s.size <= 0) {
    s.size = s.size < 0 ? 0 : s.size;
    return s;
  }
  s.records = s.size / l.length;
  s.whole = s.size % l.length == 0;
  const Layout& o = other_version(l);
  s.bond_share = bond_share(fd, s.size, l);
  if (s.size % o.length != 0) return s;
  // Nearly all: a few odd records in a file of the other version must not
  // hide it; most: a file of this version with a few odd ones stays ours.
  if (const double theirs = bond_share(fd, s.size, o); theirs >= 0.9 && (!s.whole || s.bond_share < 0.5)) {
    s.other = true;
    s.bond_share = theirs;
  }
  return s;
}

bool data_beside(const std::string& index, AccountData* out) {
  const std::string_view name = platform::name_of(index);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  for (const Layout* l : kLayouts)
    if (util::equal_nocase(name, l->sortidx)) return false;
  const std::string folder = platform::folder_of(index);
  const std::vector<std::string> there = names_nocase(folder.c_str(), std::string(name.substr(0, dot)) + ".dat");
  if (there.size() != 1) return false;
  const std::string data = std::string(platform::folder_prefix(index)) + there.front();
  std::int64_t size = 0;
  std::string why;
  const int fd = platform::open_regular(data.c_str(), &size, &why);
  if (fd < 0) return false;
  const DataSurvey s = survey_data(fd, kBondRec);
  const Layout& l = s.other ? other_version(kBondRec) : kBondRec;
  // Records of another kind would make recover leave every entry out.
  const bool bonds = bond_share(fd, size, l) > 0.5;
  platform::close_file(fd);
  if (!bonds) return false;
  out->data = data;
  out->layout = &l;
  return true;
}

}  // namespace convert
