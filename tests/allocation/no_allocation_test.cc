// The index library allocates no memory: every public call, on a tree of
// several levels, with and without duplicate keys, is run while a
// replacement of the global operator new counts allocations.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tests/btree/util.h"

namespace {

std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

void* counted(std::size_t n, std::size_t align = 0) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                               : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted(n); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace btree;

// Allocations made while fn runs.
long allocations_during(const std::function<void()>& fn) {
  allocations = 0;
  counting = true;
  fn();
  counting = false;
  return allocations.load();
}

// Long keys so that a few thousand entries make a tree of four levels.
std::string key_for(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%07d-padding-to-make-the-tree-deeper-%07d", i, i);
  return buf;
}

class NoAllocation : public testutil::ScratchDir, public ::testing::WithParamInterface<int> {};

TEST_P(NoAllocation, NoPublicCallAllocates) {
  const int dup = GetParam();
  constexpr int kEntries = 4000;
  std::vector<ENTRY> keys;  // made before counting starts
  std::vector<int> order(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    keys.push_back(testutil::entry(key_for(i), i));
    order[i] = i;
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  ENTRY absent = testutil::entry(key_for(kEntries / 2) + "x");
  ENTRY e{};
  IX_DESC ix{};
  int levels = 0, walked_forward = 0, walked_back = 0, deleted = 0, found = 0;

  // Each step runs alone while allocations are counted, so a failure names
  // the call that allocated.  The steps run in order on one index.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"make_index", [&] { make_index("a.idx", &ix, dup); }},
      {"add_key", [&] { for (int i : order) add_key(&keys[i], &ix); }},
      {"add_key of a present key", [&] { e = keys[7]; add_key(&e, &ix); }},
      {"buffer_flush", [&] { buffer_flush(&ix); levels = ix.dx.nl(); }},
      {"close_index", [&] { close_index(&ix); }},
      {"open_index", [&] { open_index("a.idx", &ix, dup); }},
      {"find_key", [&] { for (int i : order) { e = keys[i]; found += find_key(&e, &ix); } }},
      {"find_key of an absent key", [&] { e = absent; find_key(&e, &ix); }},
      {"locate_key", [&] { e = absent; locate_key(&e, &ix); }},
      {"find_exact", [&] { for (int i : order) { e = keys[i]; found += find_exact(&e, &ix); } }},
      {"first_key and next_key", [&] {
         first_key(&ix);
         while (next_key(&e, &ix) == 1) ++walked_forward;
       }},
      {"last_key and prev_key", [&] {
         last_key(&ix);
         while (prev_key(&e, &ix) == 1) ++walked_back;
       }},
      {"delete_key", [&] { for (int i : order) { e = keys[i]; deleted += delete_key(&e, &ix); } }},
      {"delete_key of an absent key", [&] { e = absent; delete_key(&e, &ix); }},
      {"close_index after deleting", [&] { close_index(&ix); }},
  };
  for (const auto& [name, fn] : steps) EXPECT_EQ(allocations_during(fn), 0) << name;

  // The steps did the work they stand for.
  EXPECT_GE(levels, 4);
  EXPECT_EQ(found, 2 * kEntries);
  // With duplicates on, the second add of a present key was taken.
  EXPECT_EQ(walked_forward, kEntries + dup);
  EXPECT_EQ(walked_back, kEntries + dup);
  EXPECT_EQ(deleted, kEntries);
}

INSTANTIATE_TEST_SUITE_P(Duplicates, NoAllocation, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "allowed" : "refused"; });

// The counter works: a test that cannot fail proves nothing.
TEST(NoAllocationCounter, SeesAnAllocation) {
  EXPECT_GE(allocations_during([] {
              int* volatile p = new int(1);
              delete p;
            }),
            1);
}

}  // namespace
