// recover's stage over the data file's records: those no entry names
// counted, listed for --scan-data, added for --add-unnamed and worded.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "convert/message.h"
#include "convert/record.h"
#include "platform/file.h"
#include "tools/bptool/key_text.h"
#include "tools/bptool/recover_run.h"
#include "tools/bptool/spool_records.h"

namespace bptool::recovery {
namespace {

using convert::count_of;

// The data file's side, the records one by one: which of them the kept
// entries name (named, sorted positions), what the rest are, and with
// add the bond records among them that no free block names (stale),
// put in kept; with --scan-data each record no entry names is listed.
struct RecordCount {
  std::int64_t records = 0;
  long named = 0, unnamed = 0, deleted = 0, added = 0, not_bonds = 0;
};
RecordCount count_records(Run& run, Spool& named, bool add) {
  const int size = run.o.record_size;
  RecordCount n;
  // Only records a RECPOS can name.
  n.records = std::min<std::int64_t>(run.data.size, std::int64_t{INT32_MAX} + 1) / size;
  PositionCursor is_named(named), is_stale(run.stale);
  unsigned char rec[convert::kMaxRecord] = {};
  for (std::int64_t i = 0; i < n.records; ++i) {
    const auto at = static_cast<btree::RECPOS>(i * size);
    if (is_named.contains(at)) {
      ++n.named;
      continue;
    }
    ++n.unnamed;
    const bool got = run.layout && platform::read_at(run.data.fd, rec, static_cast<std::size_t>(size), at) == size;
    if (run.o.scan_data)
      std::fprintf(run.list, "%ld\t%s\n", static_cast<long>(at),
                   encode_key(got ? convert::serial_key(rec, *run.layout) : "").c_str());
    if (is_stale.contains(at)) {
      ++n.deleted;
      continue;
    }
    if (!add || !run.layout) continue;
    if (!got || !convert::is_bond(rec, *run.layout)) {
      ++n.not_bonds;
      continue;
    }
    SalvagedEntry e{convert::serial_key(rec, *run.layout), at, -1};
    // Asked for, each is said; an index made from the data file alone
    // holds them all, and the count says so.
    if (run.o.damaged)
      run.r.line("added %ld\t%s: named by no entry (--add-unnamed)", static_cast<long>(at), encode_key(e.key).c_str());
    run.kept.add(entry_record(e, run.seq++));
    ++n.added;
  }
  if (run.o.scan_data) std::fflush(run.list);
  return n;
}

// What count_records found, in the report's words.  Returns how many
// records that may be bonds were not added (without add).
long report_records(Run& run, const RecordCount& n, bool add) {
  const int size = run.o.record_size;
  std::string words = name_of(run.o.data) + " holds " + count_of(static_cast<long>(n.records), "record", "records");
  if (run.o.damaged) words += "; the index names " + std::to_string(n.named);
  if (run.o.damaged && n.unnamed > 0) {
    words += "; " + std::to_string(n.unnamed) + (n.unnamed == 1 ? " is" : " are") +
             " named by nothing: they are bonds whose entries were lost, or bonds deleted in the old program";
    if (n.deleted > 0)
      words += "; " + std::to_string(n.deleted) + " of them " + (n.deleted == 1 ? "is" : "are") +
               " named by entries of free blocks (deleted bonds, most likely; never added)";
  }
  run.r.line("%s", words.c_str());
  if (run.o.scan_data && (std::ferror(run.list) || std::fflush(run.list) != 0))
    run.r.line("%s: %s named by no entry; listing them failed: standard output: %s",
               name_of(run.o.data).c_str(), count_of(n.unnamed, "record", "records").c_str(), std::strerror(errno));
  else if (run.o.scan_data)
    run.r.line("%s: %s named by no entry, listed on standard output", name_of(run.o.data).c_str(),
               count_of(n.unnamed, "record", "records").c_str());
  if (add && run.layout)
    run.r.line("%s: %s added%s", name_of(run.o.data).c_str(),
               (run.o.damaged ? count_of(n.added, "bond record no entry names", "bond records no entry names")
                           : count_of(n.added, "bond record", "bond records")).c_str(),
               n.not_bonds ? (", " + count_of(n.not_bonds, "record that holds no bond", "records that hold no bond") +
                              " left out").c_str() : "");
  else if (add)
    run.r.line("%s: records not added: no bond record is %d bytes long", name_of(run.o.data).c_str(), size);
  else if (n.unnamed - n.deleted > 0 && run.layout)
    run.r.line("%s: nothing was added for them; --add-unnamed adds the %ld not named by free blocks",
               name_of(run.o.data).c_str(), n.unnamed - n.deleted);
  return add ? 0 : n.unnamed - n.deleted;
}

}  // namespace

// The entries left out, by why; then the records of the data file that
// no entry names.
bool account_for_data(Run& run) {
  for (const auto& [why, n] : run.drops) {
    run.r.line("%s left out: %s", count_of(n, "entry", "entries").c_str(), why.c_str());
    run.dropped += n;
  }
  if (run.o.data && !run.layout)
    run.r.line("%s: serials not checked: no bond record is %d bytes long", name_of(run.o.data).c_str(),
               run.o.record_size);
  Spool& named = run.lost.size() > 0 && run.layout ? find_lost_records(run) : run.all_named;
  if (named.failed() || run.lost.failed()) return run.spool_failed();
  if (run.o.data) {
    const bool add = run.o.add_unnamed || !run.o.damaged;
    run.left_unnamed = report_records(run, count_records(run, named, add), add);
  }
  if (run.all_named.failed() || run.stale.failed() || run.kept.failed()) return run.spool_failed();
  return true;
}

}  // namespace bptool::recovery
