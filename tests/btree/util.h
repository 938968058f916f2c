// Shared fixtures for the index library's tests: a scratch directory per
// test, file helpers, hand-built index files and a child-process runner
// for the library's stop.
#ifndef TESTS_BTREE_UTIL_H
#define TESTS_BTREE_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/hooks.h"

namespace testutil {

// A new directory in the system's temporary folder; "" when none can be made.
std::string make_scratch_dir(const char* prefix);

// Runs each test in a fresh directory of its own, and resets the library's
// module state so that no cached block survives from one test to the next.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_, old_cwd_;
};

std::vector<unsigned char> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);

btree::ENTRY entry(const std::string& key, btree::RECPOS recptr = 0);
std::string key_of(const btree::ENTRY& e);

// The library's stop line for kErrorText text and position n, as a test
// expects it on standard output.
std::string stop_line(const char* text, long n);

// A block for hand-built files: entries appended in the order given.
struct BlockSpec {
  btree::RECPOS p0 = -1;
  struct E {
    std::string key;
    btree::RECPOS recptr = 0;
    btree::RECPOS idxptr = -1;
  };
  std::vector<E> entries;
};
btree::BLOCK make_block(btree::RECPOS brec, const BlockSpec& shape);
// Writes an index file: the root, then blocks at 1030 + 1024k in order.
void write_index(const std::string& path, const BlockSpec& root, const std::vector<BlockSpec>& blocks,
                 btree::RECPOS ff = -1, int nl = 0);
inline btree::RECPOS block_pos(int k) { return 1030 + 1024 * k; }

// A two-level index: a root naming `children` leaves at block_pos(i),
// leaf i holding the keys "<i>a" and "<i>b" (i as a letter from 'A', so
// keys sort by leaf) with tag appended.
void write_two_levels(const std::string& path, int children, const std::string& tag = "");

// Reads the block at pos of a file.
btree::BLOCK file_block(const std::string& path, btree::RECPOS pos);
// The keys of a block in order.
std::vector<std::string> block_keys(const btree::BLOCK& b);

// Runs fn in a child process; its exit status and what it wrote on
// standard output.
struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
};
ChildResult run_child(const std::function<void()>& fn);

}  // namespace testutil

#endif
