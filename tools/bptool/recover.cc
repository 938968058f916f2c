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
#include "tools/bptool/key_text.h"
#include "convert/safe_file.h"
#include "tools/bptool/salvage.h"
#include "platform/file.h"

namespace bptool {
namespace {

// The bond layout whose records have this length, or nullptr.
const convert::Layout* layout_of(int record_size) {
  if (record_size == convert::kBondRec.length) return &convert::kBondRec;
  if (record_size == convert::kBondRec5.length) return &convert::kBondRec5;
  return nullptr;
}

// The key the old products index a bond by: its serial, upper-cased.
std::string serial_key(const unsigned char* rec, const convert::Layout& l) {
  std::string k(convert::field_text(rec, l.serial));
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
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

// Why the entry's record cannot be the bond it names, or "".
std::string record_fault(const SalvagedEntry& e, const DataFile& d, int size, const convert::Layout* l) {
  if (e.recptr < 0 || e.recptr + std::int64_t{size} > d.size) return "record past the end of the data file";
  if (e.recptr % size != 0) return "record position not on a record boundary";
  if (!l) return "";
  unsigned char rec[convert::kMaxRecord];
  if (platform::read_at(d.fd, rec, static_cast<std::size_t>(size), e.recptr) != size) return "record cannot be read";
  std::string serial = serial_key(rec, *l);
  if (serial != e.key) return "the record's serial " + encode_key(serial) + " does not match the key";
  return "";
}

struct Stop {};
[[noreturn]] void throw_stop(int, btree::RECPOS) { throw Stop{}; }

// Writes the entries into the fresh empty file open on fd (the library
// gets a descriptor of its own); false when the library stopped on the
// file or refused an entry.
bool build(int fd, const std::vector<SalvagedEntry>& entries, bool dup, long* refused) {
  btree::StopHandler old = btree::set_stop_handler(throw_stop);
  bool ok = true;
  try {
    btree::IX_DESC ix{};
    btree::make_index_on(platform::duplicate(fd), &ix, dup ? 1 : 0);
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

int recover(const RecoverOptions& o, std::FILE* list, std::FILE* report) {
  Reporter r(report);
  const std::string out = o.out;
  if (platform::exists_at(o.out)) {
    r.line("%s: already exists; give a new name (recover never replaces a file)", o.out);
    return 1;
  }
  Salvage s = salvage_file(o.damaged, o.include_free);
  if (!s.open_error.empty()) {
    r.line("%s: %s", o.damaged, s.open_error.c_str());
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

  r.line("%s: %ld blocks read, %ld kept, %ld rejected, %ld free", o.damaged, s.blocks_read, s.blocks_kept,
         s.rejected_blocks(), s.free_left_out + s.free_kept);
  for (const Rejection& j : s.rejected)
    r.line("%s: %ld blocks rejected: %s (first at %ld)", o.damaged, j.blocks, j.why.c_str(), static_cast<long>(j.first));
  if (s.kept_bad_brec)
    r.line("%s: %ld blocks kept though their brec is not their position", o.damaged, s.kept_bad_brec);
  if (s.free_left_out)
    r.line("%s: %ld free blocks left out (--include-free salvages their stale entries)", o.damaged, s.free_left_out);
  if (s.free_kept) r.line("%s: %ld free blocks salvaged (--include-free)", o.damaged, s.free_kept);
  r.line("%s: %zu entries salvaged (%ld repeated copies kept once)", o.damaged, s.entries.size(), s.repeated);

  // Entries whose record cannot be theirs go first, so that with --no-dup
  // a stale copy of a key never shadows the sound one.
  std::map<std::string, long> drops;
  std::vector<SalvagedEntry> kept;
  for (SalvagedEntry& e : s.entries) {
    if (o.data) {
      std::string why = record_fault(e, data, o.record_size, layout);
      if (!why.empty()) {
        r.dropped(e, why + " " + o.data);
        ++drops[why.starts_with("the record's serial") ? "serial does not match the key" : why];
        continue;
      }
    }
    kept.push_back(std::move(e));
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

  if (o.scan_data) {
    std::set<btree::RECPOS> named;
    for (const SalvagedEntry& e : kept) named.insert(e.recptr);
    long unnamed = 0;
    unsigned char rec[convert::kMaxRecord] = {};
    for (std::int64_t at = 0; at + o.record_size <= data.size && at <= INT32_MAX; at += o.record_size) {
      if (named.count(static_cast<btree::RECPOS>(at))) continue;
      std::string key;
      if (layout && platform::read_at(data.fd, rec, static_cast<std::size_t>(o.record_size), at) == o.record_size)
        key = serial_key(rec, *layout);
      std::fprintf(list, "%ld\t%s\n", static_cast<long>(at), encode_key(key).c_str());
      ++unnamed;
    }
    std::fflush(list);
    r.line("%s: %ld records named by no entry, listed on standard output (they may be deleted bonds: "
           "nothing was added for them)", o.data, unnamed);
  }

  if (kept.empty() && (s.blocks_kept == 0 || s.rejected_blocks() > 0 || dropped > 0)) {
    r.line("%s: nothing could be salvaged; %s not made", o.damaged, o.out);
    return 1;
  }
  std::sort(kept.begin(), kept.end(), [](const SalvagedEntry& a, const SalvagedEntry& b) {
    return a.key != b.key ? a.key < b.key : a.recptr < b.recptr;
  });

  // A writer in the output's folder, as every writer is.
  const std::size_t slash = out.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
  convert::safe::FolderLock lock;
  convert::safe::NewFile nf;
  std::string why;
  if (!lock.acquire(folder.c_str(), &why)) {
    r.line("%s: %s", folder.c_str(), why.c_str());
    return 1;
  }
  if (!nf.create(out, &why)) {
    r.line("%s", why.c_str());
    return 1;
  }
  long refused = 0;
  if (!build(nf.descriptor(), kept, !o.no_dup, &refused)) {
    if (refused) r.line("%s: %ld entries refused by the index", o.out, refused);
    else r.line("%s: cannot write the new index: %s", o.out, std::strerror(errno));
    return 1;
  }
  btree::CheckReport c = btree::check_open_file(nf.descriptor());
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
