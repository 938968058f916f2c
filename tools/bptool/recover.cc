#include "tools/bptool/recover.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "btree/check.h"
#include "convert/layout.h"
#include "convert/record.h"
#include "convert/safe_file.h"
#include "platform/file.h"
#include "tools/bptool/key_text.h"
#include "tools/bptool/salvage.h"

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
  f->fd = platform::open_file(path, platform::kRead | platform::kNonBlock);
  if (f->fd < 0) return std::strerror(errno);
  const platform::Kind k = platform::kind_of(f->fd);
  if (k == platform::Kind::kUnknown) return std::strerror(errno);
  if (k != platform::Kind::kRegular) return "not a regular file";
  f->size = platform::file_size(f->fd);
  if (f->size < 0) return std::strerror(errno);
  return "";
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

// Writes the entries into a fresh index at path; false when the library
// stopped on the file or refused an entry.
bool build(const std::string& path, const std::vector<SalvagedEntry>& entries, bool dup, long* refused) {
  btree::StopHandler old = btree::set_stop_handler(throw_stop);
  bool ok = true;
  try {
    btree::IX_DESC ix{};
    btree::make_index(path.c_str(), &ix, dup ? 1 : 0);
    // Last to first: a new entry goes before its equals, so equal keys
    // come back in the order given.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      btree::ENTRY e{};
      e.idxptr = -1;
      e.recptr = it->recptr;
      std::memcpy(e.key, it->key.c_str(), it->key.size() + 1);
      if (btree::add_key(&e, &ix) != 1) ++*refused;
    }
    btree::close_index(&ix);
  } catch (const Stop&) {
    btree::reset_module();
    ok = false;
  }
  btree::set_stop_handler(old);
  return ok && *refused == 0;
}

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
    line("left out %ld\t%s (block %ld): %s", static_cast<long>(e.recptr), encode_key(e.key).c_str(),
         static_cast<long>(e.block), why.c_str());
  }

 private:
  std::FILE* out_;
};

}  // namespace

namespace {

std::string count_of(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The data file's side: which of its records the kept entries name, what
// the rest are, and with add the bond records among them that no free
// block names, appended to kept in record order.
void account_for_records(const RecoverOptions& o, const DataFile& data, const convert::Layout* layout,
                         const Salvage& s, std::vector<SalvagedEntry>& kept, bool add, std::FILE* list,
                         Reporter& r) {
  const int size = o.record_size;
  // Only records a RECPOS can name.
  const std::int64_t records = std::min<std::int64_t>(data.size, std::int64_t{INT32_MAX} + 1) / size;
  const auto index = [size](btree::RECPOS at) { return static_cast<std::size_t>(at / size); };
  std::vector<bool> named(static_cast<std::size_t>(records)), stale(static_cast<std::size_t>(records));
  long n_named = 0;
  for (const SalvagedEntry& e : kept)
    if (e.recptr >= 0 && e.recptr % size == 0 && e.recptr / size < records && !named[index(e.recptr)]) {
      named[index(e.recptr)] = true;
      ++n_named;
    }
  for (btree::RECPOS at : s.stale)
    if (at >= 0 && at % size == 0 && at / size < records) stale[index(at)] = true;
  long unnamed = 0, deleted = 0, added = 0, not_bonds = 0;
  unsigned char rec[convert::kMaxRecord] = {};
  for (std::int64_t i = 0; i < records; ++i) {
    if (named[static_cast<std::size_t>(i)]) continue;
    ++unnamed;
    const auto at = static_cast<btree::RECPOS>(i * size);
    const bool got = layout && platform::read_at(data.fd, rec, static_cast<std::size_t>(size), at) == size;
    if (o.scan_data)
      std::fprintf(list, "%ld\t%s\n", static_cast<long>(at), encode_key(got ? convert::serial_key(rec, *layout) : "").c_str());
    if (stale[static_cast<std::size_t>(i)]) {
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
    kept.push_back(std::move(e));
    ++added;
  }
  if (o.scan_data) std::fflush(list);
  std::string words = std::string(o.data) + " holds " + count_of(static_cast<long>(records), "record", "records");
  if (o.damaged) words += "; the index names " + std::to_string(n_named);
  if (o.damaged && unnamed > 0) {
    words += "; " + std::to_string(unnamed) + (unnamed == 1 ? " is" : " are") +
             " named by nothing: they are bonds whose entries were lost, or bonds deleted in the old program";
    if (deleted > 0)
      words += "; " + std::to_string(deleted) + " of them " + (deleted == 1 ? "is" : "are") +
               " named by entries of free blocks (deleted bonds, most likely; never added)";
  }
  r.line("%s", words.c_str());
  if (o.scan_data)
    r.line("%s: %ld records named by no entry, listed on standard output", o.data, unnamed);
  if (add && layout)
    r.line("%s: %s added%s", o.data,
           (o.damaged ? count_of(added, "bond record no entry names", "bond records no entry names")
                      : count_of(added, "bond record", "bond records")).c_str(),
           not_bonds ? (", " + count_of(not_bonds, "record that holds no bond", "records that hold no bond") +
                        " left out").c_str() : "");
  else if (add)
    r.line("%s: records not added: no bond record is %d bytes long", o.data, size);
  else if (unnamed - deleted > 0 && layout)
    r.line("%s: nothing was added for them; --add-unnamed adds the %ld not named by free blocks", o.data,
           unnamed - deleted);
}

}  // namespace

int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report) {
  Reporter r(report);
  const std::string out = o.out;
  if (platform::exists_at(o.out)) {
    r.line("%s: already exists; give a new name (recover never replaces a file)", o.out);
    return 1;
  }
  DataFile data;
  const convert::Layout* layout = layout_of(o.record_size);
  if (o.data) {
    std::string why = open_read_only(o.data, &data);
    if (!why.empty()) {
      r.line("%s: %s", o.data, why.c_str());
      return 1;
    }
  }
  Salvage s;
  if (o.damaged) {
    s = salvage_file(o.damaged, {o.include_free, o.data && layout});
    if (!s.open_error.empty()) {
      r.line("%s: %s", o.damaged, s.open_error.c_str());
      return 1;
    }
    r.line("%s: %ld blocks read, %ld kept, %ld rejected, %ld free", o.damaged, s.blocks_read, s.blocks_kept,
           s.rejected_blocks(), s.free_left_out + s.free_kept);
    for (const Rejection& j : s.rejected)
      r.line("%s: %ld blocks rejected: %s (first at %ld)", o.damaged, j.blocks, j.why.c_str(), static_cast<long>(j.first));
    if (s.rejected_read)
      r.line("%s: %ld rejected blocks read entry by entry; only entries %s confirms are kept", o.damaged,
             s.rejected_read, o.data);
    if (s.kept_bad_brec)
      r.line("%s: %ld blocks kept though their brec is not their position", o.damaged, s.kept_bad_brec);
    if (s.free_left_out)
      r.line("%s: %ld free blocks left out (--include-free salvages their stale entries)", o.damaged, s.free_left_out);
    if (s.free_kept) r.line("%s: %ld free blocks salvaged (--include-free)", o.damaged, s.free_kept);
    r.line("%s: %zu entries salvaged (%ld repeated copies kept once)", o.damaged, s.entries.size(), s.repeated);
  }

  // Entries whose record cannot be theirs go first, so that with --no-dup
  // a stale copy of a key never shadows the sound one.
  std::map<std::string, long> drops;
  std::vector<SalvagedEntry> kept, remade;
  long unconfirmed = 0;
  for (SalvagedEntry& e : s.entries) {
    if (o.data) {
      Witness w = witness(e, data, o.record_size, layout);
      if (e.from_rejected && !w.fault.empty()) {
        ++unconfirmed;  // bytes of a damaged block: most are no entry at all
        continue;
      }
      if (!w.fault.empty()) {
        r.dropped(e, w.fault + " " + o.data);
        ++drops[w.fault.starts_with("the record's serial") ? "serial does not match the key" : w.fault];
        continue;
      }
      if (!w.remade.empty()) {
        r.line("key made again %ld\t%s (block %ld): the key was %s; its record in %s is a bond of that serial",
               static_cast<long>(e.recptr), encode_key(w.remade).c_str(), static_cast<long>(e.block),
               encode_key(e.key).c_str(), o.data);
        e.key = std::move(w.remade);
        remade.push_back(std::move(e));
        continue;
      }
    }
    kept.push_back(std::move(e));
  }
  if (unconfirmed)
    r.line("%s: %ld entries of rejected blocks left out: %s does not confirm them", o.damaged, unconfirmed, o.data);
  // A remade key whose record another entry names is no second bond.
  if (!remade.empty()) {
    std::unordered_set<btree::RECPOS> named;
    for (const SalvagedEntry& e : kept) named.insert(e.recptr);
    long remade_kept = 0;
    for (SalvagedEntry& e : remade) {
      if (!named.insert(e.recptr).second) {
        r.dropped(e, std::string("its record is named by another entry"));
        ++drops["record named by another entry"];
        continue;
      }
      kept.push_back(std::move(e));
      ++remade_kept;
    }
    r.line("%ld entries kept with the key made again from the record's serial", remade_kept);
  }
  if (o.no_dup) {
    std::unordered_set<std::string> keys;
    std::vector<SalvagedEntry> first;
    for (SalvagedEntry& e : kept) {
      if (keys.insert(e.key).second) first.push_back(std::move(e));
      else {
        r.dropped(e, "key repeated (--no-dup keeps the first found)");
        ++drops["key repeated"];
      }
    }
    kept.swap(first);
  }
  long dropped = 0;
  for (const auto& [why, n] : drops) {
    r.line("%ld entries left out: %s", n, why.c_str());
    dropped += n;
  }
  if (o.data && !layout)
    r.line("%s: serials not checked: no bond record is %d bytes long", o.data, o.record_size);
  if (o.data) account_for_records(o, data, layout, s, kept, o.add_unnamed || !o.damaged, list, r);

  if (kept.empty() && (s.blocks_kept == 0 || s.rejected_blocks() > 0 || dropped > 0)) {
    r.line("%s: nothing could be salvaged; %s not made", o.damaged ? o.damaged : o.data, o.out);
    return 1;
  }
  std::sort(kept.begin(), kept.end(), [](const SalvagedEntry& a, const SalvagedEntry& b) {
    return a.key != b.key ? a.key < b.key : a.recptr < b.recptr;
  });

  convert::safe::NewFile nf;
  std::string why;
  if (!nf.create(out, &why)) {
    r.line("%s", why.c_str());
    return 1;
  }
  long refused = 0;
  if (!build(nf.temp(), kept, !o.no_dup, &refused)) {
    if (refused) r.line("%s: %ld entries refused by the index", o.out, refused);
    else r.line("%s: cannot write the new index: %s", o.out, std::strerror(errno));
    return 1;
  }
  btree::CheckReport c = btree::check_file(nf.temp().c_str());
  if (!c.ok() || c.stats.entries != static_cast<long>(kept.size())) {
    r.line("%s: the new index fails its check (%s); not made", o.out,
           c.ok() ? "entries missing" : c.problems.front().what.c_str());
    return 1;
  }
  if (!nf.publish(&why)) {
    r.line("%s", why.c_str());
    return 1;
  }
  r.line("%s: %zu entries written, checked sound", o.out, kept.size());
  return 0;
}

}  // namespace bptool
