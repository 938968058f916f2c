/*
 * Applies a seeded mix of add_key and delete_key calls to a new index and closes it, keeping a
 * list of the entries it accepted so that a deletion picks one still present.
 */
#include "tests/tools/sample_index.h"

#include <random>
#include <vector>

#include "btree/btree.h"
#include "tests/btree/util.h"

namespace testutil {

void write_sample_index(const std::string& path, int dup, int steps, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<btree::ENTRY> added;
  btree::IX_DESC ix{};
  btree::make_index(path.c_str(), &ix, dup);
  for (int i = 0; i < steps; ++i) {
    if (!added.empty() && pick(10) < 3) {
      std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(added.size())));
      btree::ENTRY e = added[at];
      btree::delete_key(&e, &ix);
      added.erase(added.begin() + static_cast<long>(at));
      continue;
    }
    std::string key;
    if (dup && pick(2)) {
      key = std::string(1, static_cast<char>('a' + pick(3)));
    } else {
      // Three of these keys in four have 60 to 99 bytes, the rest 0 to 59.
      int len = pick(4) ? 60 + pick(40) : pick(60);
      for (int k = 0; k < len; ++k) key += static_cast<char>(1 + pick(255));
    }
    btree::ENTRY e = entry(key, static_cast<btree::RECPOS>(rng()));
    // add_key gets a pointer it may write through, so the listed entry stays untouched.
    btree::ENTRY copy = e;
    if (btree::add_key(&copy, &ix) == 1) added.push_back(e);
  }
  btree::close_index(&ix);
}

}  // namespace testutil
