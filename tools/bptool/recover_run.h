// One run of recover: what its stages share, and the stages in the order
// recover calls them.  Each stage reads what the stages before it put in
// the run and puts in its own; one that fails says why on the report and
// gives false, and the run then ends with status 1.
#ifndef TOOLS_BPTOOL_RECOVER_RUN_H
#define TOOLS_BPTOOL_RECOVER_RUN_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "convert/layout.h"
#include "tools/bptool/recover_options.h"
#include "tools/bptool/recover_report.h"
#include "tools/bptool/recover_witness.h"
#include "tools/bptool/salvage.h"
#include "tools/bptool/spool.h"

namespace bptool::recovery {

// Every stage's inputs and outputs, one of each per run.  Each spool is
// filled by the stages named here and read once (a spool is read once)
// by a later one, sorted as spool_records.h encodes it:
//   found      the entries of the damaged file (salvage), read by confirm_entries
//   stale      the positions free blocks name (salvage), read by count_records
//   kept       the entries for the new index (confirm_entries, keep_remade_keys,
//              find_lost_records, count_records), read by build_and_publish
//   named      the positions the entries confirmed name (confirm_entries),
//              read by keep_remade_keys
//   remade     the entries whose key the record made again, by position
//              (confirm_entries), read by keep_remade_keys
//   all_named  named and the remade entries kept (confirm_entries,
//              keep_remade_keys), read by find_lost_records or count_records
//   lost       the entries of sound blocks whose record position the data
//              file refutes, by key (confirm_entries, keep_remade_keys), read
//              by find_lost_records
//   named_now  all_named and the positions found again (find_lost_records),
//              read by count_records
struct Run {
  Run(const RecoverOptions& options, std::FILE* listing, std::FILE* report);

  const RecoverOptions& o;
  std::FILE* list;  // --scan-data's records
  Reporter r;
  DataFile data;                   // the witness, o.data (open_data)
  const convert::Layout* layout;   // the bond layout of o.record_size; null when none is that long
  Salvage salvaged;                // what salvage made of the damaged file's blocks
  Spool found, stale, kept, named, remade, all_named, lost, named_now;
  std::uint32_t seq = 0;           // the order entries were found in (spool_records.h's Entry)
  std::map<std::string, long> drops;  // the entries left out, by why
  long dropped = 0;                // how many, less those found again
  long left_unnamed = 0;           // records that may be bonds, not added (account_for_data)

  // The first spool that failed says its file and why (a full folder, a
  // size limit, no descriptor left); false.
  bool spool_failed();
};

// The names and files given (recover_inputs.cc): the output's name
// refused when something is there or it names a data file; the data file
// opened; and after the records were read, the data file still as long.
bool refuse_existing_out(Run& run);
bool open_data(Run& run);
bool data_whole(Run& run);

// The damaged file's entries into found and stale, its blocks on the
// report (recover_damaged.cc).
bool salvage(Run& run);

// The data file's word on each entry (recover_confirm.cc): each entry
// once, confirmed, refuted or with its key made again from its record;
// then the remade keys whose record no other entry names.
bool confirm_entries(Run& run);
bool keep_remade_keys(Run& run);

// The entries left out, by why, and the data file's records no entry
// names: counted, listed for --scan-data, added for --add-unnamed and
// worded (recover_records.cc).
bool account_for_data(Run& run);

// The lost entries given their record back where one record alone can
// be theirs (recover_lost.cc); returns named_now.
Spool& find_lost_records(Run& run);

// The end (recover_publish.cc): nothing salvaged said with what a second
// run would add; or the new index built, checked and published under the
// folder's lock.
bool something_salvaged(Run& run);
bool build_and_publish(Run& run);

}  // namespace bptool::recovery

#endif
