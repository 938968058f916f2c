// Makes an index of a few keys in the file named by argv[1], reopens it
// and prints its entries in key order: what a user of the installed
// library would try first.
#include <cstdio>
#include <cstring>

#include "btree/btree.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  btree::IX_DESC ix{};
  btree::make_index(argv[1], &ix, 0);
  const char* keys[] = {"PEAR", "APPLE", "FIG"};
  for (int i = 0; i < 3; ++i) {
    btree::ENTRY e{};
    e.recptr = 24 * i;
    std::strcpy(e.key, keys[i]);
    if (btree::add_key(&e, &ix) != 1) return 1;
  }
  btree::close_index(&ix);

  btree::open_index(argv[1], &ix, 0);
  btree::ENTRY e{};
  btree::first_key(&ix);
  while (btree::next_key(&e, &ix) == 1) std::printf("%s %ld\n", e.key, static_cast<long>(e.recptr));
  btree::close_index(&ix);
  return 0;
}
