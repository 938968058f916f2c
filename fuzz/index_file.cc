// An arbitrary index file: open it, walk it both ways, search it, add to it
// and delete from it.  The library must stop or succeed, never misbehave.
#include <cstring>

#include "btree/btree.h"
#include "fuzz/harness.h"

namespace fuzz {
namespace {

// Keys to try, cut from the tail of the input.
btree::ENTRY key_from(const std::uint8_t* p, std::size_t n, int rec) {
  btree::ENTRY e{};
  std::size_t len = n > 99 ? 99 : n;
  for (std::size_t i = 0; i < len; ++i) e.key[i] = p[i] ? static_cast<char>(p[i]) : 'x';
  e.recptr = rec;
  e.idxptr = -1;
  return e;
}

}  // namespace

int index_file(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  begin();
  const int dup = data[0] & 1;
  put_file("f.idx", data + 1, size - 1);
  try {
    btree::IX_DESC ix{};
    btree::open_index("f.idx", &ix, dup);
    btree::ENTRY e{};
    for (int i = 0; i < 100000 && btree::next_key(&e, &ix) == 1; ++i) {}
    for (int i = 0; i < 100000 && btree::prev_key(&e, &ix) == 1; ++i) {}
    btree::last_key(&ix);
    btree::prev_key(&e, &ix);
    const std::uint8_t* tail = data + size - (size > 64 ? 64 : size);
    std::size_t tn = static_cast<std::size_t>(data + size - tail);
    for (std::size_t cut = 0; cut < tn; cut += 8) {
      btree::ENTRY k = key_from(tail + cut, tn - cut, static_cast<int>(cut));
      btree::ENTRY probe = k;
      btree::find_key(&probe, &ix);
      probe = k;
      btree::locate_key(&probe, &ix);
      btree::next_key(&probe, &ix);
      probe = k;
      btree::find_exact(&probe, &ix);
      probe = k;
      btree::add_key(&probe, &ix);
      probe = k;
      btree::delete_key(&probe, &ix);
    }
    btree::close_index(&ix);
  } catch (const Stopped&) {
  }
  end();
  return 0;
}

}  // namespace fuzz
