// The converters' sort-and-export pass on an arbitrary data file and index.
#include "btree/btree.h"
#include "convert/layout.h"
#include "convert/pipeline.h"
#include "fuzz/harness.h"

namespace fuzz {

// Input: a flag byte (layout), two bytes of data-file length, the data
// file, then the index file.
int conversion(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  begin();
  const convert::Layout& layout = data[0] & 1 ? convert::kBondRec5 : convert::kBondRec;
  std::size_t dat_len = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8);
  data += 3;
  size -= 3;
  if (dat_len > size) dat_len = size;
  put_file("ACCOUNT.dat", data, dat_len);
  put_file("ACCOUNT.idx", data + dat_len, size - dat_len);
  try {
    const char* refused = nullptr;
    if (convert::bondfile.open("ACCOUNT.dat", &refused)) {
      convert::bondindex = btree::IX_DESC{};
      btree::open_index("ACCOUNT.idx", &convert::bondindex, 1);
      convert::reports(layout);
      convert::closefiles();
    }
  } catch (const Stopped&) {
    convert::bondfile = convert::Stream{};
    convert::sortfile = convert::Stream{};
  }
  end();
  return 0;
}

}  // namespace fuzz
