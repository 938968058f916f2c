// What a data file's bytes say before anything is converted: how many
// whole records it holds, whether it ends inside one, and whether it is a
// file of the other version.
#ifndef CONVERT_SURVEY_H
#define CONVERT_SURVEY_H

#include <cstdint>
#include <string>

#include "convert/layout.h"

namespace convert {

struct DataSurvey {
  std::int64_t size = 0;     // bytes
  std::int64_t records = 0;  // whole records of the layout
  bool whole = true;         // the size is a whole number of records
  bool other = false;        // it looks like a file of other_version(layout)
  double bond_share = 0;     // of the sample, the share that are bonds of the version it is of
};

// Whether the file holds bond records at all: a tenth of its sample at
// least are bonds (random bytes, a picture or a text give next to none).
inline bool holds_bonds(const DataSurvey& s) { return s.bond_share >= 0.1; }

// Reads at most kSample records of the data file open at fd, spread over
// it, under l and under the other version's layout.  The file is of the
// other version when it is whole records of that length and nearly all
// the sample are bonds there (is_bond), and either it is not whole records
// of l or most of the sample are no bonds under l.  Nothing is guessed
// from a name.
DataSurvey survey_data(int fd, const Layout& l);

inline constexpr int kSample = 64;

// A bond account's data file beside index (index's name with .dat, found
// regardless of case) and the layout its records are of: the other
// version's when survey_data says so, else version 7's.  False for a
// converter's scratch index (its keys are dates, not serials), or when
// most of that file's records (of a sample) are no bonds.
struct AccountData {
  std::string data;
  const Layout* layout = nullptr;
};
bool data_beside(const std::string& index, AccountData* out);

}  // namespace convert

#endif
