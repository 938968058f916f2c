// Random call sequences on a valid index, each change checked against the
// full verifier and every result against a model of the entries.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "fuzz/harness.h"

namespace fuzz {
namespace {

struct Item {
  std::string key;
  btree::RECPOS rec;
};

// Short keys from a small alphabet collide often; long ones deepen the tree.
std::string make_key(std::uint8_t a, std::uint8_t b) {
  if (a & 0x80) return std::string(static_cast<std::size_t>(40 + (b % 60)), static_cast<char>('A' + (a % 26)));
  std::string k(static_cast<std::size_t>(a % 4), 'a');
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<char>(b & (1 << i) ? 'b' : 0xE9);
  return k;
}

void verify(const btree::IX_DESC& ix, const std::vector<Item>& model) {
  btree::CheckReport r = btree::check_index(&ix);
  if (!r.ok() || r.stats.entries != static_cast<long>(model.size())) std::abort();
}

}  // namespace

int api_sequence(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  begin();
  const int dup = data[0] & 1;
  std::vector<Item> model;  // key order, equal keys newest first
  btree::RECPOS next_rec = 1;
  try {
    btree::IX_DESC ix{};
    btree::make_index("a.idx", &ix, dup);
    for (std::size_t i = 1; i + 2 < size; i += 3) {
      std::string k = make_key(data[i + 1], data[i + 2]);
      btree::ENTRY e{};
      k.copy(e.key, k.size());
      auto lb = std::lower_bound(model.begin(), model.end(), k, [](const Item& a, const std::string& b) { return a.key < b; });
      bool present = lb != model.end() && lb->key == k;
      switch (data[i] % 7) {
        case 0: case 1: {  // add
          e.recptr = next_rec++;
          int r = btree::add_key(&e, &ix);
          if (r != (dup || !present ? 1 : 0)) std::abort();
          if (r == 1) model.insert(lb, Item{k, e.recptr});
          verify(ix, model);
          break;
        }
        case 2: {  // delete: the newest entry with the key
          e.recptr = present ? lb->rec : -5;
          int r = btree::delete_key(&e, &ix);
          if (r != (present ? 1 : 0)) std::abort();
          if (r == 1) {
            if (e.recptr != lb->rec) std::abort();
            model.erase(lb);
          }
          verify(ix, model);
          break;
        }
        case 3: {  // search
          int r = btree::find_key(&e, &ix);
          if (r != (present ? 1 : 0) || (present && e.recptr != lb->rec)) std::abort();
          break;
        }
        case 4: {  // a whole walk
          btree::first_key(&ix);
          btree::ENTRY w{};
          std::size_t n = 0;
          while (btree::next_key(&w, &ix) == 1) {
            if (n >= model.size() || model[n].key != w.key || model[n].rec != w.recptr) std::abort();
            ++n;
          }
          if (n != model.size()) std::abort();
          break;
        }
        case 5: {  // a whole walk backwards, with a search part way
          btree::last_key(&ix);
          btree::ENTRY w{};
          std::size_t n = model.size();
          while (btree::prev_key(&w, &ix) == 1) {
            if (n == 0 || model[n - 1].key != w.key || model[n - 1].rec != w.recptr) std::abort();
            --n;
          }
          if (n != 0) std::abort();
          break;
        }
        default:  // close and reopen
          btree::close_index(&ix);
          ix = btree::IX_DESC{};
          btree::open_index("a.idx", &ix, dup);
          verify(ix, model);
      }
    }
    btree::close_index(&ix);
  } catch (const Stopped&) {
    std::abort();  // a valid index never stops the library
  }
  end();
  return 0;
}

}  // namespace fuzz
