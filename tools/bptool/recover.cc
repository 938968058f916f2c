/*
 * Runs a recovery as a chain of steps that share one Run object. Each step returns false to stop
 * the chain, which becomes status 1. Listing alone ends once the data file is accounted for;
 * making an index goes on to build and publish it.
 */
#include "tools/bptool/recover.h"

#include "convert/layout.h"
#include "convert/message.h"
#include "tools/bptool/recover_run.h"
#include "tools/bptool/spool.h"

namespace bptool {
namespace recovery {

// The budget is not shared: each of the eight spools gets all of spool_budget.
Run::Run(const RecoverOptions& options, std::FILE* listing, std::FILE* report)
    : o(options), list(listing), r(report), layout(convert::layout_of_length(options.record_size)),
      found(options.spool_budget), stale(options.spool_budget), kept(options.spool_budget),
      named(options.spool_budget), remade(options.spool_budget), all_named(options.spool_budget),
      lost(options.spool_budget), named_now(options.spool_budget) {}

// The first spool that failed says its file and why (a full folder, a
// size limit, no descriptor left).
bool Run::spool_failed() {
  for (const Spool* s : {&found, &stale, &kept, &named, &remade, &all_named})
    if (s->failed()) {
      r.line("%s; nothing made (--scratch DIR puts the temporary files in another folder)",
             convert::shown(s->why()).c_str());
      // False on both paths, so a caller can return this call as its own failure.
      return false;
    }
  r.line("a temporary file failed; nothing made");
  return false;
}

}  // namespace recovery

int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report) {
  using namespace recovery;
  // Set before Run makes its spools, so it holds for all of them.
  Spool::set_folder(o.scratch ? o.scratch : "");
  Run run(o, list, report);
  // --scan-data without -o only lists: nothing is made.
  if (!o.out)
    return open_data(run) && salvage(run) && confirm_entries(run) && keep_remade_keys(run) && account_for_data(run)
               ? 0
               : 1;
  // An existing NEW is refused first, before any salvage work is spent.
  const bool done = refuse_existing_out(run) && open_data(run) && salvage(run) && confirm_entries(run) &&
                    keep_remade_keys(run) && account_for_data(run) && data_whole(run) && something_salvaged(run) &&
                    build_and_publish(run);
  return done ? 0 : 1;
}

}  // namespace bptool
