// The records recover's spools hold: entries and record positions as bytes
// that compare as they must sort, and a cursor over sorted positions.
#ifndef TOOLS_BPTOOL_SPOOL_RECORDS_H
#define TOOLS_BPTOOL_SPOOL_RECORDS_H

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "btree/btree.h"
#include "tools/bptool/salvage.h"
#include "tools/bptool/spool.h"

namespace bptool::recovery {

// Entries and record positions go through Spools, so that nothing grows
// with the file in memory; each record's bytes compare as it must sort.

// A record position, in byte order as a number (negative ones first).
inline void put_pos(std::string& s, btree::RECPOS r) {
  const std::uint32_t u = static_cast<std::uint32_t>(r) ^ 0x80000000u;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(u >> sh));
}
inline btree::RECPOS get_pos(std::string_view s, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = u << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return static_cast<btree::RECPOS>(u ^ 0x80000000u);
}
inline std::string pos_record(btree::RECPOS r) {
  std::string s;
  put_pos(s, r);
  return s;
}

// An entry, ordered by key, then record position from the greatest (so
// that added one by one the equal keys of the new index come back in
// ascending record position), entries of sound blocks first, then the
// order found: key NUL ~recptr flag seq block.
struct Entry {
  SalvagedEntry e;
  std::uint32_t seq = 0;
};
inline std::string entry_record(const SalvagedEntry& e, std::uint32_t seq) {
  std::string s = e.key;
  s.push_back('\0');
  put_pos(s, ~e.recptr);
  s.push_back(e.from_rejected ? '\1' : '\0');
  put_pos(s, static_cast<btree::RECPOS>(seq));
  put_pos(s, e.block);
  return s;
}
inline Entry entry_of(std::string_view s) {
  const std::size_t k = s.find('\0');
  Entry x;
  x.e.key = std::string(s.substr(0, k));
  x.e.recptr = ~get_pos(s, k + 1);
  x.e.from_rejected = s[k + 5] != 0;
  x.seq = static_cast<std::uint32_t>(get_pos(s, k + 6));
  x.e.block = get_pos(s, k + 10);
  return x;
}
// The same entry by record position first: recptr, then the entry.
inline std::string by_position(const SalvagedEntry& e, std::uint32_t seq) { return pos_record(e.recptr) + entry_record(e, seq); }

// Reads sorted record positions one at a time: contains(r) for rising r.
class PositionCursor {
 public:
  explicit PositionCursor(Spool& s) : salvaged_(s) { step(); }
  bool contains(btree::RECPOS r) {
    while (more_ && at_ < r) step();
    return more_ && at_ == r;
  }

 private:
  void step() {
    std::string_view v;
    more_ = salvaged_.next(&v);
    if (more_) at_ = get_pos(v, 0);
  }
  Spool& salvaged_;
  btree::RECPOS at_ = INT_MIN;
  bool more_ = false;
};

}  // namespace bptool::recovery

#endif
