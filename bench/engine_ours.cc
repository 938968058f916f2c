// The index library itself.
#include <cstring>
#include <set>

#include "bench/engine.h"
#include "bench/scratch.h"
#include "btree/btree.h"
#include "btree/hooks.h"

namespace bench {
namespace {

// Keeps its own staging instead of using FileEngine, with one descriptor, ix_, shared by all
// operations between create or open and close.
class Ours : public Engine {
 public:
  void create(bool duplicates) override {
    dup_ = duplicates;
    btree::make_index(work_.c_str(), &ix_, dup_);
  }
  void stage_prebuilt(int n) override {
    std::string pre = scratch_path("ours-" + std::to_string(n) + ".idx");
    // insert reports true only the first time a size is seen, so each index is built once. The
    // build uses a descriptor of its own and must be closed before the copy, so that its blocks
    // are in the file.
    if (built_.insert(n).second) {
      const KeySet& ks = keys(n);
      btree::IX_DESC ix{};
      btree::make_index(pre.c_str(), &ix, 0);
      for (int i : ks.shuffled) {
        btree::ENTRY e = entry(ks.present[i], recptr_of(i));
        btree::add_key(&e, &ix);
      }
      btree::close_index(&ix);
    }
    copy_file(pre, work_);
    // The prebuilt file was made with duplicates off, and the open that follows passes dup_ on.
    dup_ = false;
  }
  void open() override { btree::open_index(work_.c_str(), &ix_, dup_); }
  void close() override { btree::close_index(&ix_); }

  void add(const Key& k, std::int32_t recptr) override {
    btree::ENTRY e = entry(k, recptr);
    btree::add_key(&e, &ix_);
  }
  bool find(const Key& k) override {
    btree::ENTRY e = entry(k, 0);
    return btree::find_key(&e, &ix_) == 1;
  }
  bool locate(const Key& k) override {
    btree::ENTRY e = entry(k, 0);
    // Only -2 counts as no entry; an exact match and a larger key both give true.
    return btree::locate_key(&e, &ix_) != -2;
  }
  long walk_forward() override {
    btree::ENTRY e;
    long sum = 0;
    // Sets the starting position only; the entries themselves, the first included, are taken from
    // next_key until it returns something other than 1.
    btree::first_key(&ix_);
    while (btree::next_key(&e, &ix_) == 1) sum += e.recptr;
    return sum;
  }
  long walk_backward() override {
    btree::ENTRY e;
    long sum = 0;
    btree::last_key(&ix_);
    while (btree::prev_key(&e, &ix_) == 1) sum += e.recptr;
    return sum;
  }
  bool erase(const Key& k, std::int32_t recptr) override {
    btree::ENTRY e = entry(k, recptr);
    return btree::delete_key(&e, &ix_) == 1;
  }
  // The counters belong to the whole process, so they also include the building of prebuilt
  // indexes. Callers have to take differences around the work they measure.
  Transfers transfers() const override {
    return {btree::io_counters().reads, btree::io_counters().writes};
  }
  std::string file() const override { return work_; }

 private:
  // Only the key's bytes and its NUL are filled in, as a caller would.
  static btree::ENTRY entry(const Key& k, std::int32_t recptr) {
    btree::ENTRY e;
    e.idxptr = -1;
    e.recptr = recptr;
    // k.text must have its NUL at k.len, because len + 1 bytes are copied: three for "AB".
    std::memcpy(e.key, k.text, static_cast<std::size_t>(k.len) + 1);
    return e;
  }

  btree::IX_DESC ix_{};
  bool dup_ = false;
  std::string work_ = scratch_path("ours-work.idx");
  std::set<int> built_;
};

}  // namespace

std::unique_ptr<Engine> make_ours() { return std::make_unique<Ours>(); }

}  // namespace bench
