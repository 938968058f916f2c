#include "tools/bptool/recover.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "btree/check.h"
#include "convert/advice.h"
#include "convert/layout.h"
#include "convert/message.h"
#include "convert/names.h"
#include "convert/record.h"
#include "safe/lock.h"
#include "safe/publish.h"
#include "safe/temporary.h"
#include "platform/file.h"
#include "tools/bptool/key_text.h"
#include "tools/bptool/index_builder.h"
#include "tools/bptool/recover_report.h"
#include "tools/bptool/recover_witness.h"
#include "tools/bptool/salvage.h"
#include "tools/bptool/spool.h"
#include "tools/bptool/spool_records.h"

namespace bptool {
namespace {

using namespace recovery;
using convert::count_of;

// One run of recover, stage by stage; each stage that can fail says why
// on the report and gives false, and the run then ends with status 1.
class Recovery {
 public:
  Recovery(const RecoverOptions& o, std::FILE* list, std::FILE* report)
      : o_(o), list_(list), r_(report), layout_(convert::layout_of_length(o.record_size)),
        found_(o.spool_budget), stale_(o.spool_budget), kept_(o.spool_budget), named_(o.spool_budget),
        remade_(o.spool_budget), all_named_(o.spool_budget), lost_(o.spool_budget), named_now_(o.spool_budget) {}

  int run() {
    // --scan-data without -o only lists: nothing is made.
    if (!o_.out) return open_data() && salvage() && confirm_entries() && keep_remade_keys() && account_for_data() ? 0 : 1;
    const bool done = refuse_existing_out() && open_data() && salvage() && confirm_entries() &&
                      keep_remade_keys() && account_for_data() && data_whole() && something_salvaged() &&
                      build_and_publish();
    return done ? 0 : 1;
  }

 private:
  // The first spool that failed says its file and why (a full folder, a
  // size limit, no descriptor left).
  bool spool_failed() {
    for (const Spool* s : {&found_, &stale_, &kept_, &named_, &remade_, &all_named_})
      if (s->failed()) {
        r_.line("%s; nothing made (--scratch DIR puts the temporary files in another folder)",
                convert::shown(s->why()).c_str());
        return false;
      }
    r_.line("a temporary file failed; nothing made");
    return false;
  }

  // A data file cut while it was read gave "records that hold no bond"
  // that were never its own: said as cut, nothing made.
  bool data_whole() {
    if (!o_.data) return true;
    const std::int64_t now = platform::file_size(data_.fd);
    if (now >= data_.size) return true;
    r_.line("%s: cut short while recover read it (%lld bytes, now %lld); nothing made: run the recovery again "
            "when no other program writes to it",
            name_of(o_.data).c_str(), static_cast<long long>(data_.size), static_cast<long long>(now));
    return false;
  }

  bool refuse_existing_out() {
    if (convert::is_data_name(platform::name_of(o_.out))) {
      r_.line("%s: not made: a .dat file is an account's data file; recover makes an index (give -o a name "
              "ending in .idx)",
              name_of(o_.out).c_str());
      return false;
    }
    if (!platform::exists_at(o_.out)) return true;
    r_.line("%s: already exists; give a new name (recover never replaces a file)", name_of(o_.out).c_str());
    return false;
  }

  bool open_data() {
    if (!o_.data) return true;
    const std::string why = open_read_only(o_.data, &data_);
    if (why.empty()) return true;
    r_.line("%s: %s", name_of(o_.data).c_str(), why.c_str());
    return false;
  }

  // What the damaged file holds, sorted (found_: the entries; stale_:
  // what free blocks name), and what was made of its blocks.
  bool salvage() {
    if (!o_.damaged) return true;
    SalvageSink sink{[&](const SalvagedEntry& e) { found_.add(entry_record(e, seq_++)); },
                     [&](btree::RECPOS p) { stale_.add(pos_record(p)); }};
    salvaged_ = salvage_file(o_.damaged, {o_.include_free, o_.data && layout_}, sink);
    if (!salvaged_.open_error.empty()) {
      r_.line("%s: %s", name_of(o_.damaged).c_str(), salvaged_.open_error.c_str());
      return false;
    }
    if (found_.failed() || stale_.failed()) return spool_failed();
    report_blocks();
    return true;
  }

  void report_blocks() {
    const std::string damaged = name_of(o_.damaged);
    r_.line("%s: %s read, %ld kept, %ld rejected, %ld free", damaged.c_str(),
            count_of(salvaged_.blocks_read, "block", "blocks").c_str(), salvaged_.blocks_kept, salvaged_.rejected_blocks(),
            salvaged_.free_left_out + salvaged_.free_kept);
    for (const Rejection& j : salvaged_.rejected)
      r_.line("%s: %s rejected: %s (the first at %s)", damaged.c_str(), count_of(j.blocks, "block", "blocks").c_str(),
              j.why.c_str(), convert::byte_position(j.first).c_str());
    if (salvaged_.rejected_read)
      r_.line("%s: %s read entry by entry; only entries %s confirms are kept", damaged.c_str(),
              count_of(salvaged_.rejected_read, "rejected block", "rejected blocks").c_str(), name_of(o_.data).c_str());
    if (salvaged_.kept_bad_brec)
      r_.line("%s: %s kept though %s brec is not %s position", damaged.c_str(),
              count_of(salvaged_.kept_bad_brec, "block", "blocks").c_str(), salvaged_.kept_bad_brec == 1 ? "its" : "their",
              salvaged_.kept_bad_brec == 1 ? "its" : "their");
    if (salvaged_.free_left_out)
      r_.line("%s: %s left out (--include-free salvages their stale entries)", damaged.c_str(),
              count_of(salvaged_.free_left_out, "free block", "free blocks").c_str());
    if (salvaged_.free_kept)
      r_.line("%s: %s salvaged (--include-free)", damaged.c_str(),
              count_of(salvaged_.free_kept, "free block", "free blocks").c_str());
  }

  // Each (key, recptr) once, the copy of a sound block first; then the
  // data file's word on it.  kept_: entries for the new index; named_:
  // the positions they name; remade_: entries whose key the record made
  // again, by position.
  bool confirm_entries() {
    long repeated = 0, unconfirmed = 0, distinct = 0;
    std::string last;
    for (std::string_view v; found_.next(&v);) {
      const std::size_t id = v.find('\0') + 5;  // key and recptr
      if (!last.empty() && v.substr(0, id) == std::string_view(last).substr(0, id)) {
        ++repeated;
        continue;
      }
      last.assign(v);
      ++distinct;
      Entry x = entry_of(v);
      if (o_.data) {
        Witness w = witness(x.e, data_, o_.record_size, layout_);
        if (x.e.from_rejected && !w.fault.empty()) {
          ++unconfirmed;  // bytes of a damaged block: most are no entry at all
          continue;
        }
        if (!w.fault.empty()) {
          r_.dropped(x.e, w.fault + " " + name_of(o_.data));
          ++drops_[w.fault.starts_with("the record's serial") ? "serial does not match the key" : w.fault];
          if (!x.e.from_rejected) lost_.add(v);
          continue;
        }
        if (!w.remade.empty()) {
          r_.line("key made again %ld\t%s (in the block at %s): the key was %s; its record in %s is a bond of that serial",
                  static_cast<long>(x.e.recptr), encode_key(w.remade).c_str(), convert::byte_position(x.e.block).c_str(),
                  encode_key(x.e.key).c_str(), name_of(o_.data).c_str());
          const std::string was = x.e.key;
          x.e.key = std::move(w.remade);
          // The key as it was follows, for an entry dropped after all.
          remade_.add(by_position(x.e, x.seq) + was);
          continue;
        }
      }
      kept_.add(v);
      if (o_.data) {
        named_.add(pos_record(x.e.recptr));
        all_named_.add(pos_record(x.e.recptr));
      }
    }
    if (found_.failed()) return spool_failed();
    if (o_.damaged)
      r_.line("%s: %s salvaged (%s kept once)", name_of(o_.damaged).c_str(), count_of(distinct, "entry", "entries").c_str(),
              count_of(repeated, "repeated copy", "repeated copies").c_str());
    if (unconfirmed)
      r_.line("%s: %s of rejected blocks left out: %s does not confirm %s", name_of(o_.damaged).c_str(),
              count_of(unconfirmed, "entry", "entries").c_str(), name_of(o_.data).c_str(), unconfirmed == 1 ? "it" : "them");
    return true;
  }

  // A remade key whose record another entry names is no second bond.
  // all_named_: named_ and the remade entries kept.
  bool keep_remade_keys() {
    if (o_.data) {
      long remade_kept = 0;
      PositionCursor is_named(named_);
      btree::RECPOS previous = INT_MIN;
      bool any = false;
      for (std::string_view v; remade_.next(&v);) {
        any = true;
        const btree::RECPOS at = get_pos(v, 0);
        const std::string_view entry = v.substr(4, v.find('\0', 4) - 4 + 14);
        Entry x = entry_of(entry);
        if (is_named.contains(at) || at == previous) {
          r_.dropped(x.e, std::string("its record is named by another entry"));
          ++drops_["record named by another entry"];
          // Its own key may yet find its record.
          x.e.key = std::string(v.substr(4 + entry.size()));
          lost_.add(entry_record(x.e, x.seq));
          continue;
        }
        previous = at;
        kept_.add(entry);
        all_named_.add(pos_record(at));
        ++remade_kept;
      }
      if (any) r_.line("%s kept with the key made again from the record's serial", count_of(remade_kept, "entry", "entries").c_str());
    }
    if (named_.failed() || remade_.failed()) return spool_failed();
    return true;
  }

  // The entries left out, by why; then the records of the data file that
  // no entry names.
  bool account_for_data() {
    for (const auto& [why, n] : drops_) {
      r_.line("%s left out: %s", count_of(n, "entry", "entries").c_str(), why.c_str());
      dropped_ += n;
    }
    if (o_.data && !layout_)
      r_.line("%s: serials not checked: no bond record is %d bytes long", name_of(o_.data).c_str(), o_.record_size);
    Spool& named = lost_.size() > 0 && layout_ ? find_lost_records() : all_named_;
    if (named.failed() || lost_.failed()) return spool_failed();
    if (o_.data) {
      const bool add = o_.add_unnamed || !o_.damaged;
      left_unnamed_ = report_records(count_records(named, add), add);
    }
    if (all_named_.failed() || stale_.failed() || kept_.failed()) return spool_failed();
    return true;
  }

  // The data file's side, the records one by one: which of them the kept
  // entries name (named, sorted positions), what the rest are, and with
  // add the bond records among them that no free block names (stale_),
  // put in kept_; with --scan-data each record no entry names is listed.
  struct RecordCount {
    std::int64_t records = 0;
    long named = 0, unnamed = 0, deleted = 0, added = 0, not_bonds = 0;
  };
  RecordCount count_records(Spool& named, bool add) {
    const int size = o_.record_size;
    RecordCount n;
    // Only records a RECPOS can name.
    n.records = std::min<std::int64_t>(data_.size, std::int64_t{INT32_MAX} + 1) / size;
    PositionCursor is_named(named), is_stale(stale_);
    unsigned char rec[convert::kMaxRecord] = {};
    for (std::int64_t i = 0; i < n.records; ++i) {
      const auto at = static_cast<btree::RECPOS>(i * size);
      if (is_named.contains(at)) {
        ++n.named;
        continue;
      }
      ++n.unnamed;
      const bool got = layout_ && platform::read_at(data_.fd, rec, static_cast<std::size_t>(size), at) == size;
      if (o_.scan_data)
        std::fprintf(list_, "%ld\t%s\n", static_cast<long>(at), encode_key(got ? convert::serial_key(rec, *layout_) : "").c_str());
      if (is_stale.contains(at)) {
        ++n.deleted;
        continue;
      }
      if (!add || !layout_) continue;
      if (!got || !convert::is_bond(rec, *layout_)) {
        ++n.not_bonds;
        continue;
      }
      SalvagedEntry e{convert::serial_key(rec, *layout_), at, -1};
      // Asked for, each is said; an index made from the data file alone
      // holds them all, and the count says so.
      if (o_.damaged) r_.line("added %ld\t%s: named by no entry (--add-unnamed)", static_cast<long>(at), encode_key(e.key).c_str());
      kept_.add(entry_record(e, seq_++));
      ++n.added;
    }
    if (o_.scan_data) std::fflush(list_);
    return n;
  }

  // What count_records found, in the report's words.  Returns how many
  // records that may be bonds were not added (without add).
  long report_records(const RecordCount& n, bool add) {
    const int size = o_.record_size;
    std::string words = name_of(o_.data) + " holds " + count_of(static_cast<long>(n.records), "record", "records");
    if (o_.damaged) words += "; the index names " + std::to_string(n.named);
    if (o_.damaged && n.unnamed > 0) {
      words += "; " + std::to_string(n.unnamed) + (n.unnamed == 1 ? " is" : " are") +
               " named by nothing: they are bonds whose entries were lost, or bonds deleted in the old program";
      if (n.deleted > 0)
        words += "; " + std::to_string(n.deleted) + " of them " + (n.deleted == 1 ? "is" : "are") +
                 " named by entries of free blocks (deleted bonds, most likely; never added)";
    }
    r_.line("%s", words.c_str());
    if (o_.scan_data && (std::ferror(list_) || std::fflush(list_) != 0))
      r_.line("%s: %s named by no entry; listing them failed: standard output: %s",
              name_of(o_.data).c_str(), count_of(n.unnamed, "record", "records").c_str(), std::strerror(errno));
    else if (o_.scan_data)
      r_.line("%s: %s named by no entry, listed on standard output", name_of(o_.data).c_str(),
              count_of(n.unnamed, "record", "records").c_str());
    if (add && layout_)
      r_.line("%s: %s added%s", name_of(o_.data).c_str(),
              (o_.damaged ? count_of(n.added, "bond record no entry names", "bond records no entry names")
                          : count_of(n.added, "bond record", "bond records")).c_str(),
              n.not_bonds ? (", " + count_of(n.not_bonds, "record that holds no bond", "records that hold no bond") +
                             " left out").c_str() : "");
    else if (add)
      r_.line("%s: records not added: no bond record is %d bytes long", name_of(o_.data).c_str(), size);
    else if (n.unnamed - n.deleted > 0 && layout_)
      r_.line("%s: nothing was added for them; --add-unnamed adds the %ld not named by free blocks", name_of(o_.data).c_str(),
              n.unnamed - n.deleted);
    return add ? 0 : n.unnamed - n.deleted;
  }

  // An entry of a sound block whose record position is damaged gets its
  // record back when exactly one record no entry names holds its key as
  // serial (and no other such entry has that key): never a guess between
  // two.  Returns the positions named now (all_named_ and those found).
  Spool& find_lost_records() {
    // The records no entry names, by serial; all_named_ copied on, as a
    // spool is read once.
    Spool by_serial(o_.spool_budget);
    const int size = o_.record_size;
    const std::int64_t records = std::min<std::int64_t>(data_.size, std::int64_t{INT32_MAX} + 1) / size;
    {
      PositionCursor is_named(all_named_);
      unsigned char rec[convert::kMaxRecord];
      for (std::int64_t i = 0; i < records; ++i) {
        const auto at = static_cast<btree::RECPOS>(i * size);
        if (is_named.contains(at)) {
          named_now_.add(pos_record(at));
          continue;
        }
        if (platform::read_at(data_.fd, rec, static_cast<std::size_t>(size), at) != size || !convert::is_bond(rec, *layout_))
          continue;
        by_serial.add(convert::serial_key(rec, *layout_) + '\0' + pos_record(at));
      }
    }
    // Both sorted by key: one walk over the two.
    std::string_view record;
    bool more = by_serial.next(&record);
    std::string_view v;
    bool have = lost_.next(&v);
    long found = 0;
    while (have) {
      const Entry x = entry_of(v);
      long with_key = 0;
      for (; have && entry_of(v).e.key == x.e.key; have = lost_.next(&v)) ++with_key;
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
      r_.line("found again %ld\t%s (in the block at %s): the entry named %ld; the one record of %s no entry names that "
              "holds this serial is its own", static_cast<long>(at), encode_key(e.key).c_str(),
              convert::byte_position(e.block).c_str(), static_cast<long>(x.e.recptr), name_of(o_.data).c_str());
      kept_.add(entry_record(e, seq_++));
      named_now_.add(pos_record(at));
      ++found;
    }
    if (found) {
      r_.line("%s found again: %s kept with the place of the one record that holds its key", count_of(found, "entry", "entries").c_str(),
              found == 1 ? "it is" : "they are");
      dropped_ -= found;
    }
    if (by_serial.failed()) errno = EIO;
    return named_now_;
  }

  bool something_salvaged() {
    if (kept_.size() > 0 || (salvaged_.blocks_kept > 0 && salvaged_.rejected_blocks() == 0 && dropped_ == 0)) return true;
    // The data file may still hold the bonds: say how to add them.
    if (left_unnamed_ > 0) {
      r_.line("%s: nothing could be salvaged; %s not made; %s of %s that no entry names may be its bonds: run again "
              "with --add-unnamed to add them, into a new name, then put that one in place of %s (kept as %s), with "
              "these commands:%s",
              name_of(o_.damaged).c_str(), name_of(o_.out).c_str(), count_of(left_unnamed_, "record", "records").c_str(),
              name_of(o_.data).c_str(), name_of(o_.damaged).c_str(), convert::shown(kept_name()).c_str(),
              convert::command_lines(run_again_commands()).c_str());
      return false;
    }
    r_.line("%s: nothing could be salvaged; %s not made", name_of(o_.damaged ? o_.damaged : o_.data).c_str(),
            name_of(o_.out).c_str());
    return false;
  }

  // The same run again into a new name, with the records no entry names
  // added, and the commands that put that one in the damaged index's place.
  std::vector<convert::Command> run_again_commands() {
    const std::string again = convert::fresh_name(o_.damaged, "recovered");
    convert::Command c{convert::tool_word(), "recover", o_.damaged, "-o", again};
    if (layout_) c.push_back(layout_->recover);
    else c.insert(c.end(), {"--record-size", std::to_string(o_.record_size)});
    c.insert(c.end(), {"--data", o_.data});
    if (o_.include_free) c.push_back("--include-free");
    if (o_.no_dup) c.push_back("--no-dup");
    c.push_back("--add-unnamed");
    std::string kept;
    std::vector<convert::Command> commands{c};
    for (convert::Command& p : convert::placement(o_.damaged, again, &kept)) commands.push_back(std::move(p));
    return commands;
  }
  // The name the placement keeps the damaged index under.
  std::string kept_name() const { return convert::fresh_name(o_.damaged, "damaged"); }

  // The new index under a name that must not exist, made with the folder's
  // lock held, checked on its descriptor before it gets its name.
  bool build_and_publish() {
    const std::string out = o_.out;
    // A writer in the output's folder, as every writer is.
    const std::string folder = platform::folder_of(out);
    safe::FolderLock lock;
    safe::NewFile nf;
    std::string why;
    if (!lock.acquire(folder.c_str(), &why)) {
      r_.line("%s: %s", name_of(safe::folder_shown(folder).c_str()).c_str(), why.c_str());
      return false;
    }
    if (!nf.create(out, &why)) {
      r_.line("%s", why.c_str());
      return false;
    }
    Builder b(nf.descriptor(), !o_.no_dup);
    if (!add_kept(b)) return false;
    if (!b.finish()) {
      if (b.refused()) r_.line("%s: %s refused by the index", name_of(o_.out).c_str(), count_of(b.refused(), "entry", "entries").c_str());
      else
        r_.line("%s: cannot write the new index: %s", name_of(o_.out).c_str(),
                b.error() ? std::strerror(b.error()) : "the index library stopped");
      return false;
    }
    btree::CheckReport c = btree::check_open_file(nf.descriptor());
    if (!c.ok() || c.stats.entries != b.added()) {
      r_.line("%s: the new index fails its check (%s); not made", name_of(o_.out).c_str(),
              c.ok() ? "entries missing" : c.problems.front().what.c_str());
      return false;
    }
    if (!nf.publish(&why)) {
      r_.line("%s", why.c_str());
      return false;
    }
    report_made(b.added());
    return true;
  }

  // The kept entries into b in key order; with --no-dup the first found
  // of each key, the rest reported.
  bool add_kept(Builder& b) {
    bool have = false;
    Entry best;
    long repeated_keys = 0;
    for (std::string_view v; kept_.next(&v);) {
      Entry x = entry_of(v);
      if (!o_.no_dup) {
        b.add(x.e);
        continue;
      }
      if (have && x.e.key == best.e.key) {
        Entry& loser = x.seq < best.seq ? best : x;
        r_.dropped(loser.e, "key repeated (--no-dup keeps the first found)");
        ++repeated_keys;
        if (x.seq < best.seq) best = std::move(x);
        continue;
      }
      if (have) b.add(best.e);
      best = std::move(x);
      have = true;
    }
    if (have) b.add(best.e);
    if (repeated_keys) r_.line("%s left out: key repeated", count_of(repeated_keys, "entry", "entries").c_str());
    if (kept_.failed()) return spool_failed();
    return true;
  }

  // The last line is what a user reads first: it must not hide records
  // that may be bonds.
  void report_made(long added) {
    if (left_unnamed_ > 0) {
      r_.line("%s: %s written, checked sound; %s of %s that no entry names %s not in it: "
              "run again with --add-unnamed to add %s, into a new name, then put that one in place of %s "
              "(kept as %s), with these commands:%s",
              name_of(o_.out).c_str(), count_of(added, "entry", "entries").c_str(),
              count_of(left_unnamed_, "record", "records").c_str(), name_of(o_.data).c_str(), left_unnamed_ == 1 ? "is" : "are",
              left_unnamed_ == 1 ? "it" : "them", name_of(o_.damaged).c_str(), convert::shown(kept_name()).c_str(),
              convert::command_lines(run_again_commands()).c_str());
    } else
      r_.line("%s: %s written, checked sound", name_of(o_.out).c_str(), count_of(added, "entry", "entries").c_str());
  }

  const RecoverOptions& o_;
  std::FILE* list_;
  Reporter r_;
  DataFile data_;
  const convert::Layout* layout_;
  Salvage salvaged_;
  // The entries found, what free blocks name, the entries for the new
  // index, the positions they name, the entries whose key was made again,
  // and the positions named by either.
  Spool found_, stale_, kept_, named_, remade_, all_named_;
  // Entries of sound blocks whose record position the data file refutes,
  // by key; the positions named once those are found again.
  Spool lost_, named_now_;
  std::uint32_t seq_ = 0;
  std::map<std::string, long> drops_;
  long dropped_ = 0, left_unnamed_ = 0;
};

}  // namespace

int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report) {
  Spool::set_folder(o.scratch ? o.scratch : "");
  return Recovery(o, list, report).run();
}

}  // namespace bptool
