// The data file as the witness of a damaged index's entries: what it says
// of each entry, by the bond layout of its records.
#ifndef TOOLS_BPTOOL_RECOVER_WITNESS_H
#define TOOLS_BPTOOL_RECOVER_WITNESS_H

#include <cstdint>
#include <string>

#include "convert/layout.h"
#include "tools/bptool/salvage.h"

namespace bptool::recovery {

// A data file open for reading, closed with the object.
struct DataFile {
  int fd = -1;
  std::int64_t size = 0;
  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile();
};

// Opens a file that is only read; "" or the reason it cannot be.
std::string open_read_only(const char* path, DataFile* f);

// What the data file says of an entry.  fault: why its record cannot be
// the bond it names ("" when it can); remade: the key made again from the
// record, when only the key is wrong and the record is a bond.
struct Witness {
  std::string fault, remade;
};

// The data file's word on e, its records size bytes long; with l (a bond
// layout) the serials are checked too.
Witness witness(const SalvagedEntry& e, const DataFile& d, int size, const convert::Layout* l);

}  // namespace bptool::recovery

#endif
