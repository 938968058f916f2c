#include "convert/survey.h"

#include "convert/record.h"
#include "platform/file.h"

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

}  // namespace convert
