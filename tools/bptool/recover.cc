#include "tools/bptool/recover.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "btree/check.h"
#include "convert/layout.h"
#include "convert/message.h"
#include "convert/record.h"
#include "convert/safe_file.h"
#include "platform/file.h"
#include "tools/bptool/key_text.h"
#include "tools/bptool/salvage.h"
#include "tools/bptool/spool.h"

namespace bptool {
namespace {

// The bond layout whose records have this length, or nullptr.
const convert::Layout* layout_of(int record_size) {
  if (record_size == convert::kBondRec.length) return &convert::kBondRec;
  if (record_size == convert::kBondRec5.length) return &convert::kBondRec5;
  return nullptr;
}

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
  explicit PositionCursor(Spool& s) : s_(s) { step(); }
  bool contains(btree::RECPOS r) {
    while (more_ && at_ < r) step();
    return more_ && at_ == r;
  }

 private:
  void step() {
    std::string_view v;
    more_ = s_.next(&v);
    if (more_) at_ = get_pos(v, 0);
  }
  Spool& s_;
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
    try {
      btree::make_index_on(platform::duplicate(fd), &ix_, dup ? 1 : 0);
      open_ = true;
    } catch (const Stop&) {
      btree::reset_module();
      ok_ = false;
    }
  }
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
    r.line("added %ld\t%s: named by no entry (--add-unnamed)", static_cast<long>(at), encode_key(e.key).c_str());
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

}  // namespace

int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report) {
  Reporter r(report);
  const std::string out = o.out;
  if (platform::exists_at(o.out)) {
    r.line("%s: already exists; give a new name (recover never replaces a file)", name_of(o.out).c_str());
    return 1;
  }
  DataFile data;
  const convert::Layout* layout = layout_of(o.record_size);
  if (o.data) {
    std::string why = open_read_only(o.data, &data);
    if (!why.empty()) {
      r.line("%s: %s", name_of(o.data).c_str(), why.c_str());
      return 1;
    }
  }
  auto spool_failed = [&r] {
    r.line("a temporary file: %s", std::strerror(errno));
    return 1;
  };

  // What the damaged file holds, sorted (found: the entries; stale: what
  // free blocks name).
  Spool found(o.spool_budget), stale(o.spool_budget);
  std::uint32_t seq = 0;
  Salvage s;
  if (o.damaged) {
    SalvageSink sink{[&](const SalvagedEntry& e) { found.add(entry_record(e, seq++)); },
                     [&](btree::RECPOS p) { stale.add(pos_record(p)); }};
    s = salvage_file(o.damaged, {o.include_free, o.data && layout}, sink);
    if (!s.open_error.empty()) {
      r.line("%s: %s", name_of(o.damaged).c_str(), s.open_error.c_str());
      return 1;
    }
    if (found.failed() || stale.failed()) return spool_failed();
    r.line("%s: %s read, %ld kept, %ld rejected, %ld free", name_of(o.damaged).c_str(),
           count_of(s.blocks_read, "block", "blocks").c_str(), s.blocks_kept, s.rejected_blocks(),
           s.free_left_out + s.free_kept);
    for (const Rejection& j : s.rejected)
      r.line("%s: %s rejected: %s (the first at %s)", name_of(o.damaged).c_str(), count_of(j.blocks, "block", "blocks").c_str(),
             j.why.c_str(), convert::byte_position(j.first).c_str());
    if (s.rejected_read)
      r.line("%s: %s read entry by entry; only entries %s confirms are kept", name_of(o.damaged).c_str(),
             count_of(s.rejected_read, "rejected block", "rejected blocks").c_str(), name_of(o.data).c_str());
    if (s.kept_bad_brec)
      r.line("%s: %s kept though %s brec is not %s position", name_of(o.damaged).c_str(),
             count_of(s.kept_bad_brec, "block", "blocks").c_str(), s.kept_bad_brec == 1 ? "its" : "their",
             s.kept_bad_brec == 1 ? "its" : "their");
    if (s.free_left_out)
      r.line("%s: %s left out (--include-free salvages their stale entries)", name_of(o.damaged).c_str(),
             count_of(s.free_left_out, "free block", "free blocks").c_str());
    if (s.free_kept)
      r.line("%s: %s salvaged (--include-free)", name_of(o.damaged).c_str(),
             count_of(s.free_kept, "free block", "free blocks").c_str());
  }

  // Each (key, recptr) once, the copy of a sound block first; then the
  // data file's word on it.  kept: entries for the new index; named: the
  // positions they name; remade: entries whose key the record made again,
  // by position.
  Spool kept(o.spool_budget), named(o.spool_budget), remade(o.spool_budget), all_named(o.spool_budget);
  std::map<std::string, long> drops;
  long repeated = 0, unconfirmed = 0, distinct = 0;
  {
    std::string last;
    for (std::string_view v; found.next(&v);) {
      const std::size_t id = v.find('\0') + 5;  // key and recptr
      if (!last.empty() && v.substr(0, id) == std::string_view(last).substr(0, id)) {
        ++repeated;
        continue;
      }
      last.assign(v);
      ++distinct;
      Entry x = entry_of(v);
      if (o.data) {
        Witness w = witness(x.e, data, o.record_size, layout);
        if (x.e.from_rejected && !w.fault.empty()) {
          ++unconfirmed;  // bytes of a damaged block: most are no entry at all
          continue;
        }
        if (!w.fault.empty()) {
          r.dropped(x.e, w.fault + " " + name_of(o.data));
          ++drops[w.fault.starts_with("the record's serial") ? "serial does not match the key" : w.fault];
          continue;
        }
        if (!w.remade.empty()) {
          r.line("key made again %ld\t%s (in the block at %s): the key was %s; its record in %s is a bond of that serial",
                 static_cast<long>(x.e.recptr), encode_key(w.remade).c_str(), convert::byte_position(x.e.block).c_str(),
                 encode_key(x.e.key).c_str(), name_of(o.data).c_str());
          x.e.key = std::move(w.remade);
          remade.add(by_position(x.e, x.seq));
          continue;
        }
      }
      kept.add(v);
      if (o.data) {
        named.add(pos_record(x.e.recptr));
        all_named.add(pos_record(x.e.recptr));
      }
    }
  }
  if (found.failed()) return spool_failed();
  if (o.damaged)
    r.line("%s: %s salvaged (%s kept once)", name_of(o.damaged).c_str(), count_of(distinct, "entry", "entries").c_str(),
           count_of(repeated, "repeated copy", "repeated copies").c_str());
  if (unconfirmed)
    r.line("%s: %s of rejected blocks left out: %s does not confirm %s", name_of(o.damaged).c_str(),
           count_of(unconfirmed, "entry", "entries").c_str(), name_of(o.data).c_str(), unconfirmed == 1 ? "it" : "them");

  // A remade key whose record another entry names is no second bond.
  // all_named: named and the remade entries kept.
  if (o.data) {
    long remade_kept = 0;
    PositionCursor is_named(named);
    btree::RECPOS previous = INT_MIN;
    bool any = false;
    for (std::string_view v; remade.next(&v);) {
      any = true;
      const btree::RECPOS at = get_pos(v, 0);
      Entry x = entry_of(v.substr(4));
      if (is_named.contains(at) || at == previous) {
        r.dropped(x.e, std::string("its record is named by another entry"));
        ++drops["record named by another entry"];
        continue;
      }
      previous = at;
      kept.add(v.substr(4));
      all_named.add(pos_record(at));
      ++remade_kept;
    }
    if (any) r.line("%s kept with the key made again from the record's serial", count_of(remade_kept, "entry", "entries").c_str());
  }
  if (named.failed() || remade.failed()) return spool_failed();

  long dropped = 0;
  for (const auto& [why, n] : drops) {
    r.line("%s left out: %s", count_of(n, "entry", "entries").c_str(), why.c_str());
    dropped += n;
  }
  if (o.data && !layout)
    r.line("%s: serials not checked: no bond record is %d bytes long", name_of(o.data).c_str(), o.record_size);
  long left_unnamed = 0;
  if (o.data)
    left_unnamed = account_for_records(o, data, layout, all_named, stale, kept, seq, o.add_unnamed || !o.damaged, list, r);
  if (all_named.failed() || stale.failed() || kept.failed()) return spool_failed();

  if (kept.size() == 0 && (s.blocks_kept == 0 || s.rejected_blocks() > 0 || dropped > 0)) {
    r.line("%s: nothing could be salvaged; %s not made", name_of(o.damaged ? o.damaged : o.data).c_str(), name_of(o.out).c_str());
    return 1;
  }
  // A writer in the output's folder, as every writer is.
  const std::size_t slash = out.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
  convert::safe::FolderLock lock;
  convert::safe::NewFile nf;
  std::string why;
  if (!lock.acquire(folder.c_str(), &why)) {
    r.line("%s: %s", name_of(folder.c_str()).c_str(), why.c_str());
    return 1;
  }
  if (!nf.create(out, &why)) {
    r.line("%s", why.c_str());
    return 1;
  }
  // In key order; with --no-dup the first found of each key, the rest
  // reported.
  Builder b(nf.descriptor(), !o.no_dup);
  {
    bool have = false;
    Entry best;
    long repeated_keys = 0;
    for (std::string_view v; kept.next(&v);) {
      Entry x = entry_of(v);
      if (!o.no_dup) {
        b.add(x.e);
        continue;
      }
      if (have && x.e.key == best.e.key) {
        Entry& loser = x.seq < best.seq ? best : x;
        r.dropped(loser.e, "key repeated (--no-dup keeps the first found)");
        ++repeated_keys;
        if (x.seq < best.seq) best = std::move(x);
        continue;
      }
      if (have) b.add(best.e);
      best = std::move(x);
      have = true;
    }
    if (have) b.add(best.e);
    if (repeated_keys) r.line("%s left out: key repeated", count_of(repeated_keys, "entry", "entries").c_str());
  }
  if (kept.failed()) return spool_failed();
  if (!b.finish()) {
    if (b.refused()) r.line("%s: %s refused by the index", name_of(o.out).c_str(), count_of(b.refused(), "entry", "entries").c_str());
    else r.line("%s: cannot write the new index: %s", name_of(o.out).c_str(), std::strerror(errno));
    return 1;
  }
  btree::CheckReport c = btree::check_open_file(nf.descriptor());
  if (!c.ok() || c.stats.entries != b.added()) {
    r.line("%s: the new index fails its check (%s); not made", name_of(o.out).c_str(),
           c.ok() ? "entries missing" : c.problems.front().what.c_str());
    return 1;
  }
  if (!nf.publish(&why)) {
    r.line("%s", why.c_str());
    return 1;
  }
  // The last line is what a user reads first: it must not hide records
  // that may be bonds.
  if (left_unnamed > 0)
    r.line("%s: %s written, checked sound; %s of %s that no entry names %s not in it: "
           "run again with --add-unnamed to add %s", name_of(o.out).c_str(), count_of(b.added(), "entry", "entries").c_str(),
           count_of(left_unnamed, "record", "records").c_str(), name_of(o.data).c_str(), left_unnamed == 1 ? "is" : "are",
           left_unnamed == 1 ? "it" : "them");
  else
    r.line("%s: %s written, checked sound", name_of(o.out).c_str(), count_of(b.added(), "entry", "entries").c_str());
  return 0;
}

}  // namespace bptool
