// recover's last stages: whether there is an index to make, and the new
// index built, checked and published under the folder's lock.
#include <cstring>
#include <string>
#include <vector>

#include "btree/check.h"
#include "convert/advice.h"
#include "convert/message.h"
#include "safe/lock.h"
#include "safe/publish.h"
#include "safe/temporary.h"
#include "platform/file.h"
#include "tools/bptool/index_builder.h"
#include "tools/bptool/recover_run.h"
#include "tools/bptool/spool_records.h"

namespace bptool::recovery {
namespace {

using convert::count_of;

// The same run again into a new name, with the records no entry names
// added, and the commands that put that one in the damaged index's place.
std::vector<convert::Command> run_again_commands(const Run& run) {
  const std::string again = convert::fresh_name(run.o.damaged, "recovered");
  convert::Command c{convert::tool_word(), "recover", run.o.damaged, "-o", again};
  if (run.layout) c.push_back(run.layout->recover);
  else c.insert(c.end(), {"--record-size", std::to_string(run.o.record_size)});
  c.insert(c.end(), {"--data", run.o.data});
  if (run.o.include_free) c.push_back("--include-free");
  if (run.o.no_dup) c.push_back("--no-dup");
  c.push_back("--add-unnamed");
  std::string kept;
  std::vector<convert::Command> commands{c};
  for (convert::Command& p : convert::placement(run.o.damaged, again, &kept)) commands.push_back(std::move(p));
  return commands;
}
// The name the placement keeps the damaged index under.
std::string kept_name(const Run& run) { return convert::fresh_name(run.o.damaged, "damaged"); }

// The kept entries into b in key order; with --no-dup the first found
// of each key, the rest reported.
bool add_kept(Run& run, Builder& b) {
  bool have = false;
  Entry best;
  long repeated_keys = 0;
  for (std::string_view v; run.kept.next(&v);) {
    Entry x = entry_of(v);
    if (!run.o.no_dup) {
      b.add(x.e);
      continue;
    }
    if (have && x.e.key == best.e.key) {
      Entry& loser = x.seq < best.seq ? best : x;
      run.r.dropped(loser.e, "key repeated (--no-dup keeps the first found)");
      ++repeated_keys;
      if (x.seq < best.seq) best = std::move(x);
      continue;
    }
    if (have) b.add(best.e);
    best = std::move(x);
    have = true;
  }
  if (have) b.add(best.e);
  if (repeated_keys) run.r.line("%s left out: key repeated", count_of(repeated_keys, "entry", "entries").c_str());
  if (run.kept.failed()) return run.spool_failed();
  return true;
}

// The last line is what a user reads first: it must not hide records
// that may be bonds.
void report_made(Run& run, long added) {
  if (run.left_unnamed > 0) {
    run.r.line(
        "%s: %s written, checked sound; %s of %s that no entry names %s not in it: "
        "run again with --add-unnamed to add %s, into a new name, then put that one in place of %s "
        "(kept as %s), with these commands:%s",
        name_of(run.o.out).c_str(), count_of(added, "entry", "entries").c_str(),
        count_of(run.left_unnamed, "record", "records").c_str(), name_of(run.o.data).c_str(),
        run.left_unnamed == 1 ? "is" : "are", run.left_unnamed == 1 ? "it" : "them", name_of(run.o.damaged).c_str(),
        convert::shown(kept_name(run)).c_str(), convert::command_lines(run_again_commands(run)).c_str());
  } else
    run.r.line("%s: %s written, checked sound", name_of(run.o.out).c_str(),
               count_of(added, "entry", "entries").c_str());
}

}  // namespace

// Whether there is an index to make: entries kept, or a sound index that
// lost nothing; else why not, with the second run that adds the records
// that may be bonds when there are some.
bool something_salvaged(Run& run) {
  if (run.kept.size() > 0 || (run.salvaged.blocks_kept > 0 && run.salvaged.rejected_blocks() == 0 && run.dropped == 0))
    return true;
  // The data file may still hold the bonds: say how to add them.
  if (run.left_unnamed > 0) {
    run.r.line(
        "%s: nothing could be salvaged; %s not made; %s of %s that no entry names may be its bonds: run again "
        "with --add-unnamed to add them, into a new name, then put that one in place of %s (kept as %s), with "
        "these commands:%s",
        name_of(run.o.damaged).c_str(), name_of(run.o.out).c_str(),
        count_of(run.left_unnamed, "record", "records").c_str(), name_of(run.o.data).c_str(),
        name_of(run.o.damaged).c_str(), convert::shown(kept_name(run)).c_str(),
        convert::command_lines(run_again_commands(run)).c_str());
    return false;
  }
  run.r.line("%s: nothing could be salvaged; %s not made", name_of(run.o.damaged ? run.o.damaged : run.o.data).c_str(),
             name_of(run.o.out).c_str());
  return false;
}

// The new index under a name that must not exist, made with the folder's
// lock held, checked on its descriptor before it gets its name.
bool build_and_publish(Run& run) {
  const std::string out = run.o.out;
  // A writer in the output's folder, as every writer is.
  const std::string folder = platform::folder_of(out);
  safe::FolderLock lock;
  safe::NewFile nf;
  std::string why;
  if (!lock.acquire(folder.c_str(), &why)) {
    run.r.line("%s: %s", name_of(safe::folder_shown(folder).c_str()).c_str(), why.c_str());
    return false;
  }
  if (!nf.create(out, &why)) {
    run.r.line("%s", why.c_str());
    return false;
  }
  Builder b(nf.descriptor(), !run.o.no_dup);
  if (!add_kept(run, b)) return false;
  if (!b.finish()) {
    if (b.refused())
      run.r.line("%s: %s refused by the index", name_of(run.o.out).c_str(),
                 count_of(b.refused(), "entry", "entries").c_str());
    else
      run.r.line("%s: cannot write the new index: %s", name_of(run.o.out).c_str(),
                 b.error() ? std::strerror(b.error()) : "the index library stopped");
    return false;
  }
  btree::CheckReport c = btree::check_open_file(nf.descriptor());
  if (!c.ok() || c.stats.entries != b.added()) {
    run.r.line("%s: the new index fails its check (%s); not made", name_of(run.o.out).c_str(),
               c.ok() ? "entries missing" : c.problems.front().what.c_str());
    return false;
  }
  if (!nf.publish(&why)) {
    run.r.line("%s", why.c_str());
    return false;
  }
  report_made(run, b.added());
  return true;
}

}  // namespace bptool::recovery
