// recover's first stage over the damaged file: its entries and what
// its free blocks name into the spools, its blocks on the report.
#include <string>

#include "convert/message.h"
#include "tools/bptool/recover_run.h"
#include "tools/bptool/spool_records.h"

namespace bptool::recovery {
namespace {

using convert::count_of;

// Runs after salvage has found both spools sound. The totals line is printed even when the counts
// are zero; the lines below it appear only for what occurred.
void report_blocks(Run& run) {
  const std::string damaged = name_of(run.o.damaged);
  // Free blocks count here whether salvaged or not: 3 left out and 0 kept give 3 free.
  run.r.line("%s: %s read, %ld kept, %ld rejected, %ld free", damaged.c_str(),
             count_of(run.salvaged.blocks_read, "block", "blocks").c_str(), run.salvaged.blocks_kept,
             run.salvaged.rejected_blocks(), run.salvaged.free_left_out + run.salvaged.free_kept);
  for (const Rejection& j : run.salvaged.rejected)
    run.r.line("%s: %s rejected: %s (the first at %s)", damaged.c_str(), count_of(j.blocks, "block", "blocks").c_str(),
               j.why.c_str(), convert::byte_position(j.first).c_str());
  if (run.salvaged.rejected_read)
    run.r.line("%s: %s read entry by entry; only entries %s confirms are kept", damaged.c_str(),
               count_of(run.salvaged.rejected_read, "rejected block", "rejected blocks").c_str(),
               name_of(run.o.data).c_str());
  if (run.salvaged.kept_bad_brec)
    run.r.line("%s: %s kept though %s brec is not %s position", damaged.c_str(),
               count_of(run.salvaged.kept_bad_brec, "block", "blocks").c_str(),
               run.salvaged.kept_bad_brec == 1 ? "its" : "their", run.salvaged.kept_bad_brec == 1 ? "its" : "their");
  if (run.salvaged.free_left_out)
    run.r.line("%s: %s left out (--include-free salvages their stale entries)", damaged.c_str(),
               count_of(run.salvaged.free_left_out, "free block", "free blocks").c_str());
  if (run.salvaged.free_kept)
    run.r.line("%s: %s salvaged (--include-free)", damaged.c_str(),
               count_of(run.salvaged.free_kept, "free block", "free blocks").c_str());
}

}  // namespace

// What the damaged file holds, sorted (run.found: the entries; run.stale:
// what free blocks name), and what was made of its blocks.
bool salvage(Run& run) {
  // Without a damaged file found and stale stay empty, and account_for_data later adds the bond
  // records itself.
  if (!run.o.damaged) return true;
  // seq numbers entries in the order found; add_kept compares it to keep the first of equal keys
  // under --no-dup.
  SalvageSink sink{[&](const SalvagedEntry& e) { run.found.add(entry_record(e, run.seq++)); },
                   [&](btree::RECPOS p) { run.stale.add(pos_record(p)); }};
  // The second option needs a data file and a layout: confirm_entries weeds out entries of
  // rejected blocks only against a data file, and without one would keep them all.
  run.salvaged = salvage_file(run.o.damaged, {run.o.include_free, run.o.data && run.layout}, sink);
  if (!run.salvaged.open_error.empty()) {
    run.r.line("%s: %s", name_of(run.o.damaged).c_str(), run.salvaged.open_error.c_str());
    return false;
  }
  // The sink's callbacks return nothing, so a failed add shows only here; going on would pass a
  // partial set off as the whole.
  if (run.found.failed() || run.stale.failed()) return run.spool_failed();
  report_blocks(run);
  return true;
}

}  // namespace bptool::recovery
