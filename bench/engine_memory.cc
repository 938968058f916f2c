// The practical limit: the same work on a std::multimap in memory, with
// nothing written anywhere.  A new key goes before its equals, so equal
// keys come out newest first, as in the library.
#include <map>
#include <string>

#include "bench/engine.h"

namespace bench {
namespace {

// Reports zero transfers through the base class. The map outlives close, so open has nothing to do
// and a staged index is ready at once.
class Memory : public Engine {
 public:
  void create(bool duplicates) override {
    dup_ = duplicates;
    map_.clear();
  }
  void stage_prebuilt(int n) override {
    auto& pre = prebuilt_[n];
    // An empty map means this size has not been built yet. The assignment below copies every node,
    // so deletions in map_ leave the prebuilt index whole.
    if (pre.empty()) {
      const KeySet& ks = keys(n);
      for (int i : ks.shuffled) pre.emplace(str(ks.present[i]), recptr_of(i));
    }
    map_ = pre;
    dup_ = false;
  }
  void open() override {}
  void close() override {}

  void add(const Key& k, std::int32_t recptr) override {
    std::string s = str(k);
    // lower_bound gives the first equal key, and the hint places the new entry just before it:
    // after B with 1, adding B with 2 yields 2, then 1. Without duplicates the entry already there
    // stays and the new reference is dropped.
    auto at = map_.lower_bound(s);
    if (!dup_ && at != map_.end() && at->first == s) return;
    map_.emplace_hint(at, std::move(s), recptr);
  }
  bool find(const Key& k) override {
    auto at = map_.lower_bound(str(k));
    return at != map_.end() && at->first == std::string_view(k.text, static_cast<std::size_t>(k.len));
  }
  bool locate(const Key& k) override { return map_.lower_bound(str(k)) != map_.end(); }
  long walk_forward() override {
    long sum = 0;
    // The key length is added so that the key is touched too; the sum therefore differs from that
    // of the other engines.
    for (const auto& [key, r] : map_) sum += r + static_cast<long>(key.size());
    return sum;
  }
  long walk_backward() override {
    long sum = 0;
    for (auto it = map_.rbegin(); it != map_.rend(); ++it) sum += it->second + static_cast<long>(it->first.size());
    return sum;
  }
  bool erase(const Key& k, std::int32_t recptr) override {
    auto [lo, hi] = map_.equal_range(str(k));
    for (auto it = lo; it != hi; ++it) {
      // Without duplicates the key alone decides. The return must follow at once, since erase
      // invalidates the iterator.
      if (!dup_ || it->second == recptr) {
        map_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  // std::string orders chars as unsigned bytes, as memcmp does.
  static std::string str(const Key& k) { return std::string(k.text, static_cast<std::size_t>(k.len)); }

  std::multimap<std::string, std::int32_t> map_;
  std::map<int, std::multimap<std::string, std::int32_t>> prebuilt_;
  bool dup_ = false;
};

}  // namespace

std::unique_ptr<Engine> make_memory() { return std::make_unique<Memory>(); }

}  // namespace bench
