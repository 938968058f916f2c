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
#include "tools/bptool/salvage.h"
#include "tools/bptool/spool.h"

namespace bptool {
namespace {

struct DataFile {
  int fd = -1;
  std::int64_t size = 0;
  ~DataFile() {
    if (fd >= 0) platform::close_file(fd);
  }
};

// Opens a file that is only read; "" or the reason it cannot be.
std::string open_read_only(const char* path, DataFile* f) {
  std::string why;
  f->fd = platform::open_regular(path, &f->size, &why);
  return why;
}

// What the data file says of an entry.  fault: why its record cannot be
// the bond it names ("" when it can); remade: the key made again from the
// record, when only the key is wrong and the record is a bond.
struct Witness {
  std::string fault, remade;
};

// Whether key can be serial with at most kKeyDamage bytes changed.
constexpr int kKeyDamage = 2;
bool near_key(const std::string& key, const std::string& serial) {
  if (key.size() != serial.size()) return false;
  int changed = 0;
  for (std::size_t i = 0; i < key.size(); ++i) changed += key[i] != serial[i];
  return changed <= kKeyDamage;
}

Witness witness(const SalvagedEntry& e, const DataFile& d, int size, const convert::Layout* l) {
  if (e.recptr < 0 || e.recptr + std::int64_t{size} > d.size) return {"record past the end of the data file", ""};
  if (e.recptr % size != 0) return {"record position not on a record boundary", ""};
  if (!l) return {};
  unsigned char rec[convert::kMaxRecord];
  if (platform::read_at(d.fd, rec, static_cast<std::size_t>(size), e.recptr) != size) return {"record cannot be read", ""};
  std::string serial = convert::serial_key(rec, *l);
  if (serial == e.key) return {};
  // A key of a sound block with a byte or two damaged: the record says
  // what it was.  A key that differs more is a sound key whose position
  // names another record (a deleted bond, perhaps): not made a bond of it.
  if (!e.from_rejected && near_key(e.key, serial) && convert::is_bond(rec, *l)) return {"", serial};
  return {"the record's serial " + encode_key(serial) + " does not match the key", ""};
}

struct Stop {};
[[noreturn]] void throw_stop(int, btree::RECPOS) { throw Stop{}; }

class Reporter {
 public:
  Reporter(std::FILE* out) : out_(out) {}
  template <typename... A>
  void line(const char* fmt, A... a) {
    std::fputs("bptool: ", out_);
    std::fprintf(out_, fmt, a...);
    std::fputc('\n', out_);
  }
  void dropped(const SalvagedEntry& e, const std::string& why) {
    line("left out %ld\t%s (in the block at %s): %s", static_cast<long>(e.recptr), encode_key(e.key).c_str(),
         convert::byte_position(e.block).c_str(), why.c_str());
  }

 private:
  std::FILE* out_;
};

// A file name as the report shows it (convert::shown); "" for none.
std::string name_of(const char* name) { return name ? convert::shown(name) : std::string(); }

using convert::count_of;

// ---- the records of the spools ----
// Entries and record positions go through Spools, so that nothing grows
// with the file in memory; each record's bytes compare as it must sort.

// A record position, in byte order as a number (negative ones first).
void put_pos(std::string& s, btree::RECPOS r) {
  const std::uint32_t u = static_cast<std::uint32_t>(r) ^ 0x80000000u;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(u >> sh));
}
btree::RECPOS get_pos(std::string_view s, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = u << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return static_cast<btree::RECPOS>(u ^ 0x80000000u);
}
std::string pos_record(btree::RECPOS r) {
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
std::string entry_record(const SalvagedEntry& e, std::uint32_t seq) {
  std::string s = e.key;
  s.push_back('\0');
  put_pos(s, ~e.recptr);
  s.push_back(e.from_rejected ? '\1' : '\0');
  put_pos(s, static_cast<btree::RECPOS>(seq));
  put_pos(s, e.block);
  return s;
}
Entry entry_of(std::string_view s) {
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
std::string by_position(const SalvagedEntry& e, std::uint32_t seq) { return pos_record(e.recptr) + entry_record(e, seq); }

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

// Adds the entries to a new index at path in the order given: a stop of
// the library on it or a refused entry make it fail.
class Builder {
 public:
  // Into the fresh empty file open on fd (the library gets a descriptor
  // of its own, so the name is never opened again).
  Builder(int fd, bool dup) : old_(btree::set_stop_handler(throw_stop)) {
    const int own = platform::duplicate(fd);
    if (own < 0) {  // no descriptor left (EMFILE): said as such
      err_ = errno;
      ok_ = false;
      return;
    }
    try {
      btree::make_index_on(own, &ix_, dup ? 1 : 0);
      open_ = true;
    } catch (const Stop&) {
      err_ = errno;
      btree::reset_module();
      ok_ = false;
    }
  }
  // The system's reason for a failure, 0 when none was given.
  int error() const { return err_; }
  ~Builder() { btree::set_stop_handler(old_); }
  void add(const SalvagedEntry& x) {
    if (!open_) return;
    try {
      btree::ENTRY e{};
      e.idxptr = -1;
      e.recptr = x.recptr;
      std::memcpy(e.key, x.key.c_str(), x.key.size() + 1);
      if (btree::add_key(&e, &ix_) != 1) ++refused_;
      else ++added_;
    } catch (const Stop&) {
      err_ = errno;
      btree::reset_module();
      open_ = ok_ = false;
    }
  }
  // True when every entry went in and the file was closed sound.
  bool finish() {
    if (open_) {
      try {
        btree::close_index(&ix_);
      } catch (const Stop&) {
        err_ = errno;
        btree::reset_module();
        ok_ = false;
      }
      open_ = false;
    }
    return ok_ && refused_ == 0;
  }
  long refused() const { return refused_; }
  long added() const { return added_; }

 private:
  btree::StopHandler old_;
  btree::IX_DESC ix_{};
  bool open_ = false, ok_ = true;
  int err_ = 0;
  long refused_ = 0, added_ = 0;
};

// The data file's side: which of its records the kept entries name
// (named, sorted positions), what the rest are, and with add the bond
// records among them that no free block names (stale), put in kept.
// Returns how many of those were not added (without add).
long account_for_records(const RecoverOptions& o, const DataFile& data, const convert::Layout* layout,
                         Spool& named, Spool& stale, Spool& kept, std::uint32_t& seq, bool add,
                         std::FILE* list, Reporter& r) {
  const int size = o.record_size;
  // Only records a RECPOS can name.
  const std::int64_t records = std::min<std::int64_t>(data.size, std::int64_t{INT32_MAX} + 1) / size;
  PositionCursor is_named(named), is_stale(stale);
  long n_named = 0, unnamed = 0, deleted = 0, added = 0, not_bonds = 0;
  unsigned char rec[convert::kMaxRecord] = {};
  for (std::int64_t i = 0; i < records; ++i) {
    const auto at = static_cast<btree::RECPOS>(i * size);
    if (is_named.contains(at)) {
      ++n_named;
      continue;
    }
    ++unnamed;
    const bool got = layout && platform::read_at(data.fd, rec, static_cast<std::size_t>(size), at) == size;
    if (o.scan_data)
      std::fprintf(list, "%ld\t%s\n", static_cast<long>(at), encode_key(got ? convert::serial_key(rec, *layout) : "").c_str());
    if (is_stale.contains(at)) {
      ++deleted;
      continue;
    }
    if (!add || !layout) continue;
    if (!got || !convert::is_bond(rec, *layout)) {
      ++not_bonds;
      continue;
    }
    SalvagedEntry e{convert::serial_key(rec, *layout), at, -1};
    // Asked for, each is said; an index made from the data file alone
    // holds them all, and the count says so.
    if (o.damaged) r.line("added %ld\t%s: named by no entry (--add-unnamed)", static_cast<long>(at), encode_key(e.key).c_str());
    kept.add(entry_record(e, seq++));
    ++added;
  }
  if (o.scan_data) std::fflush(list);
  std::string words = name_of(o.data) + " holds " + count_of(static_cast<long>(records), "record", "records");
  if (o.damaged) words += "; the index names " + std::to_string(n_named);
  if (o.damaged && unnamed > 0) {
    words += "; " + std::to_string(unnamed) + (unnamed == 1 ? " is" : " are") +
             " named by nothing: they are bonds whose entries were lost, or bonds deleted in the old program";
    if (deleted > 0)
      words += "; " + std::to_string(deleted) + " of them " + (deleted == 1 ? "is" : "are") +
               " named by entries of free blocks (deleted bonds, most likely; never added)";
  }
  r.line("%s", words.c_str());
  if (o.scan_data && (std::ferror(list) || std::fflush(list) != 0))
    r.line("%s: %s named by no entry; listing them failed: standard output: %s",
           name_of(o.data).c_str(), count_of(unnamed, "record", "records").c_str(), std::strerror(errno));
  else if (o.scan_data)
    r.line("%s: %s named by no entry, listed on standard output", name_of(o.data).c_str(),
           count_of(unnamed, "record", "records").c_str());
  if (add && layout)
    r.line("%s: %s added%s", name_of(o.data).c_str(),
           (o.damaged ? count_of(added, "bond record no entry names", "bond records no entry names")
                      : count_of(added, "bond record", "bond records")).c_str(),
           not_bonds ? (", " + count_of(not_bonds, "record that holds no bond", "records that hold no bond") +
                        " left out").c_str() : "");
  else if (add)
    r.line("%s: records not added: no bond record is %d bytes long", name_of(o.data).c_str(), size);
  else if (unnamed - deleted > 0 && layout)
    r.line("%s: nothing was added for them; --add-unnamed adds the %ld not named by free blocks", name_of(o.data).c_str(),
           unnamed - deleted);
  return add ? 0 : unnamed - deleted;
}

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
    if (o_.data)
      left_unnamed_ = account_for_records(o_, data_, layout_, named, stale_, kept_, seq_,
                                          o_.add_unnamed || !o_.damaged, list_, r_);
    if (all_named_.failed() || stale_.failed() || kept_.failed()) return spool_failed();
    return true;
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
