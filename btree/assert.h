// BT_ASSERT(cond): a check of one of the library's own invariants.  On in
// Debug, sanitizer and fuzz builds (BTREE_ASSERTS is defined there), where a
// broken invariant stops the process with the condition and its place, so
// the tests and fuzzers see silent breakage, not only crashes.  Compiled out
// otherwise: the condition is not evaluated.
#ifndef BTREE_ASSERT_H
#define BTREE_ASSERT_H

namespace btree::detail {
[[noreturn]] void assert_failed(const char* cond, const char* file, int line);
#ifdef BTREE_ASSERTS
inline constexpr bool kAssertsOn = true;
#else
inline constexpr bool kAssertsOn = false;  // what only an assertion reads is never computed
#endif
}  // namespace btree::detail

#ifdef BTREE_ASSERTS
#define BT_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::btree::detail::assert_failed(#cond, __FILE__, __LINE__))
#else
#define BT_ASSERT(cond) static_cast<void>(sizeof(static_cast<bool>(cond)))
#endif

#endif
