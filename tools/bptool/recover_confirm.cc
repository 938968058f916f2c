// recover's stages that hold each entry against the data file: the
// entries confirmed, refuted or given a key made again from the record.
#include <climits>
#include <string>
#include <string_view>

#include "convert/message.h"
#include "tools/bptool/key_text.h"
#include "tools/bptool/recover_run.h"
#include "tools/bptool/spool_records.h"

namespace bptool::recovery {

using convert::count_of;

// Each (key, recptr) once, the copy of a sound block first; then the
// data file's word on it.  run.kept: entries for the new index; run.named:
// the positions they name; run.remade: entries whose key the record made
// again, by position.
bool confirm_entries(Run& run) {
  long repeated = 0, unconfirmed = 0, distinct = 0;
  std::string last;
  for (std::string_view v; run.found.next(&v);) {
    const std::size_t id = v.find('\0') + 5;  // key and recptr
    if (!last.empty() && v.substr(0, id) == std::string_view(last).substr(0, id)) {
      ++repeated;
      continue;
    }
    last.assign(v);
    ++distinct;
    Entry x = entry_of(v);
    if (run.o.data) {
      Witness w = witness(x.e, run.data, run.o.record_size, run.layout);
      if (x.e.from_rejected && !w.fault.empty()) {
        ++unconfirmed;  // bytes of a damaged block: most are no entry at all
        continue;
      }
      if (!w.fault.empty()) {
        run.r.dropped(x.e, w.fault + " " + name_of(run.o.data));
        ++run.drops[w.fault.starts_with("the record's serial") ? "serial does not match the key" : w.fault];
        if (!x.e.from_rejected) run.lost.add(v);
        continue;
      }
      if (!w.remade.empty()) {
        run.r.line(
            "key made again %ld\t%s (in the block at %s): the key was %s; its record in %s is a bond of that serial",
            static_cast<long>(x.e.recptr), encode_key(w.remade).c_str(), convert::byte_position(x.e.block).c_str(),
            encode_key(x.e.key).c_str(), name_of(run.o.data).c_str());
        const std::string was = x.e.key;
        x.e.key = std::move(w.remade);
        // The key as it was follows, for an entry dropped after all.
        run.remade.add(by_position(x.e, x.seq) + was);
        continue;
      }
    }
    run.kept.add(v);
    if (run.o.data) {
      run.named.add(pos_record(x.e.recptr));
      run.all_named.add(pos_record(x.e.recptr));
    }
  }
  if (run.found.failed()) return run.spool_failed();
  if (run.o.damaged)
    run.r.line("%s: %s salvaged (%s kept once)", name_of(run.o.damaged).c_str(),
               count_of(distinct, "entry", "entries").c_str(),
               count_of(repeated, "repeated copy", "repeated copies").c_str());
  if (unconfirmed)
    run.r.line("%s: %s of rejected blocks left out: %s does not confirm %s", name_of(run.o.damaged).c_str(),
               count_of(unconfirmed, "entry", "entries").c_str(), name_of(run.o.data).c_str(),
               unconfirmed == 1 ? "it" : "them");
  return true;
}

// A remade key whose record another entry names is no second bond.
// run.all_named: run.named and the remade entries kept.
bool keep_remade_keys(Run& run) {
  if (run.o.data) {
    long remade_kept = 0;
    PositionCursor is_named(run.named);
    btree::RECPOS previous = INT_MIN;
    bool any = false;
    for (std::string_view v; run.remade.next(&v);) {
      any = true;
      const btree::RECPOS at = get_pos(v, 0);
      const std::string_view entry = v.substr(4, v.find('\0', 4) - 4 + 14);
      Entry x = entry_of(entry);
      if (is_named.contains(at) || at == previous) {
        run.r.dropped(x.e, std::string("its record is named by another entry"));
        ++run.drops["record named by another entry"];
        // Its own key may yet find its record.
        x.e.key = std::string(v.substr(4 + entry.size()));
        run.lost.add(entry_record(x.e, x.seq));
        continue;
      }
      previous = at;
      run.kept.add(entry);
      run.all_named.add(pos_record(at));
      ++remade_kept;
    }
    if (any)
      run.r.line("%s kept with the key made again from the record's serial",
                 count_of(remade_kept, "entry", "entries").c_str());
  }
  if (run.named.failed() || run.remade.failed()) return run.spool_failed();
  return true;
}

}  // namespace bptool::recovery
