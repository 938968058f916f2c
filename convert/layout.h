// The fixed-length bond records of the two old product versions and what
// else a conversion depends on: the series code written for them and the
// names of the scratch files.
#ifndef CONVERT_LAYOUT_H
#define CONVERT_LAYOUT_H

#include <string>

namespace convert {

// One text field of a record: `width` bytes at `offset`.  Its text ends at
// the first NUL inside the field, or at the field's end when it has none.
struct Field {
  int offset;
  int width;
};

// Invariants: the four fields lie back to back inside [0, length),
// length <= kMaxRecord, and series is at most kMaxSeries characters.
struct Layout {
  int length;
  Field serial, value, year, month;
  const char* series;    // "EE" or "E"
  const char* sortdat;   // scratch copy of the records
  const char* sortidx;   // scratch index by issue date
  const char* recover;   // bptool recover's option for these records
  int version;           // the old product's version that writes them
  const char* program;   // the converter of that version
};

inline constexpr int kMaxRecord = 32;
inline constexpr int kMaxSeries = 8;

// BOND_REC (also BOND_RECORD), version 7: 24 bytes.
inline constexpr Layout kBondRec{24, {0, 12}, {12, 6}, {18, 3}, {21, 3},
                                 "EE", "sort.dat", "sort.idx", "--v7", 7, "conv7"};
// BOND_REC5, version 5: 25 bytes, the serial one byte wider.
inline constexpr Layout kBondRec5{25, {0, 13}, {13, 6}, {19, 3}, {22, 3},
                                  "E", "psort.dat", "psort.idx", "--v5", 5, "conv5"};

constexpr bool well_formed(const Layout& l) {
  return l.serial.offset == 0 &&
         l.value.offset == l.serial.offset + l.serial.width &&
         l.year.offset == l.value.offset + l.value.width &&
         l.month.offset == l.year.offset + l.year.width &&
         l.length == l.month.offset + l.month.width && l.length <= kMaxRecord &&
         std::char_traits<char>::length(l.series) <= kMaxSeries;
}
static_assert(well_formed(kBondRec) && well_formed(kBondRec5));

// Every layout, for what is asked of each of them: the record length a
// file is read with, bptool recover's option, the scratch names.
inline constexpr const Layout* kLayouts[] = {&kBondRec, &kBondRec5};

// The layout whose records are length bytes long, or null.
constexpr const Layout* layout_of_length(int length) {
  for (const Layout* l : kLayouts)
    if (l->length == length) return l;
  return nullptr;
}

// The layout of the other version: what a file of the wrong version is
// read as.
constexpr const Layout& other_version(const Layout& l) {
  return l.version == kBondRec.version ? kBondRec5 : kBondRec;
}

}  // namespace convert

#endif
