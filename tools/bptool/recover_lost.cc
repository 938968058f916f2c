// recover's search for the records of the lost entries: an entry whose
// position the data file refutes gets the one record that holds its key.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/message.h"
#include "convert/record.h"
#include "platform/file.h"
#include "tools/bptool/key_text.h"
#include "tools/bptool/recover_run.h"
#include "tools/bptool/spool_records.h"

namespace bptool::recovery {

using convert::count_of;

// An entry of a sound block whose record position is damaged gets its
// record back when exactly one record no entry names holds its key as
// serial (and no other such entry has that key): never a guess between
// two.  Returns the positions named now (run.all_named and those found).
Spool& find_lost_records(Run& run) {
  // The records no entry names, by serial; run.all_named copied on, as a
  // spool is read once.
  Spool by_serial(run.o.spool_budget);
  const int size = run.o.record_size;
  const std::int64_t records = std::min<std::int64_t>(run.data.size, std::int64_t{INT32_MAX} + 1) / size;
  {
    PositionCursor is_named(run.all_named);
    unsigned char rec[convert::kMaxRecord];
    for (std::int64_t i = 0; i < records; ++i) {
      const auto at = static_cast<btree::RECPOS>(i * size);
      if (is_named.contains(at)) {
        run.named_now.add(pos_record(at));
        continue;
      }
      if (platform::read_at(run.data.fd, rec, static_cast<std::size_t>(size), at) != size ||
          !convert::is_bond(rec, *run.layout))
        continue;
      by_serial.add(convert::serial_key(rec, *run.layout) + '\0' + pos_record(at));
    }
  }
  // Both sorted by key: one walk over the two.
  std::string_view record;
  bool more = by_serial.next(&record);
  std::string_view v;
  bool have = run.lost.next(&v);
  long found = 0;
  while (have) {
    const Entry x = entry_of(v);
    long with_key = 0;
    for (; have && entry_of(v).e.key == x.e.key; have = run.lost.next(&v)) ++with_key;
    auto serial_of = [](std::string_view r) { return r.substr(0, r.find('\0')); };
    while (more && serial_of(record) < x.e.key) more = by_serial.next(&record);
    long holders = 0;
    btree::RECPOS at = -1;
    for (; more && serial_of(record) == x.e.key; more = by_serial.next(&record)) {
      ++holders;
      at = get_pos(record, record.find('\0') + 1);
    }
    if (with_key != 1 || holders != 1) continue;
    SalvagedEntry e{x.e.key, at, x.e.block};
    run.r.line(
        "found again %ld\t%s (in the block at %s): the entry named %ld; the one record of %s no entry names that "
        "holds this serial is its own",
        static_cast<long>(at), encode_key(e.key).c_str(), convert::byte_position(e.block).c_str(),
        static_cast<long>(x.e.recptr), name_of(run.o.data).c_str());
    run.kept.add(entry_record(e, run.seq++));
    run.named_now.add(pos_record(at));
    ++found;
  }
  if (found) {
    run.r.line("%s found again: %s kept with the place of the one record that holds its key",
               count_of(found, "entry", "entries").c_str(), found == 1 ? "it is" : "they are");
    run.dropped -= found;
  }
  if (by_serial.failed()) errno = EIO;
  return run.named_now;
}

}  // namespace bptool::recovery
