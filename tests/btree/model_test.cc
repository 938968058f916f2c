// Randomized test against an in-memory model: every public operation on two
// indexes open at once (one with duplicates, one without), with closing and
// reopening, growing past four levels and shrinking to empty, and churning
// with long keys around the sizes where the root splits and collapses
// (deletes and adds after collapses, files reopened right after one),
// checked step by step and, after every change, against the file's
// invariants.
#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

#include "btree/check.h"
#include "btree/internal.h"
#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

struct Item {
  std::string key;
  RECPOS recptr;
};

// Sorted by key; equal keys newest first.  The cursor is either exactly on
// index `at` (-1 before the first, size() after the last), or, after an
// operation that leaves it in a leaf by the key's place, "near" `at`: the
// next entry is `at`, the previous one is at - 1 or at - 2 depending on the
// leaf's layout.
struct Model {
  std::vector<Item> items;
  int at = -1;
  bool near = false;

  int lower(const std::string& k) const {
    return static_cast<int>(std::lower_bound(items.begin(), items.end(), k,
                                             [](const Item& a, const std::string& b) { return a.key < b; }) -
                            items.begin());
  }
  int upper(const std::string& k) const {
    return static_cast<int>(std::upper_bound(items.begin(), items.end(), k,
                                             [](const std::string& a, const Item& b) { return a < b.key; }) -
                            items.begin());
  }
  int size() const { return static_cast<int>(items.size()); }
  void on(int i) { at = i, near = false; }
  void close_to(int next) { at = next, near = true; }
};

class Harness {
 public:
  Harness(const std::string& path, int dup, std::mt19937& rng) : path_(path), dup_(dup), rng_(rng) {
    make_index(path_.c_str(), &ix_, dup_);
  }

  std::vector<std::string> log;
  void note(const std::string& what) { log.push_back(path_ + " " + what + " at=" + std::to_string(m_.at) + (m_.near ? "~" : "") + " n=" + std::to_string(m_.size())); }

  // Phases: 0 grow, 1 shrink, 2 churn with long keys (a block holds a few
  // of them, so the tree swings between one and three levels within a
  // hundred entries) around root splits and collapses.  A collapse leaves
  // the old child's position in the root's brec and that block on top of
  // the free list; the deletes that follow free more blocks on top of it
  // (many of them deletes of the root's own entries, whose longer
  // successors can split the root at once), then adds run until the root
  // splits, so that the split sometimes takes exactly that block.
  void step(int phase) {
    int r = static_cast<int>(rng_() % 100);
    int add_share = phase == 1 ? 20 : 65, del_share = phase == 1 ? 70 : 10;
    long_keys_ = phase == 2;
    if (phase == 2) {
      if (churn_ == Churn::kAfterCollapse && m_.size() <= target_) churn_ = Churn::kUntilSplit;
      if (churn_ == Churn::kUntilSplit && m_.size() >= 500) churn_ = Churn::kSwing;
      if (churn_ == Churn::kSwing && (m_.size() == target_ || rng_() % 200 == 0))
        target_ = static_cast<int>(rng_() % 400);
      const bool rising = churn_ == Churn::kUntilSplit || (churn_ == Churn::kSwing && m_.size() < target_);
      add_share = rising ? 65 : 10;
      del_share = 80 - add_share;
    }
    if (r < add_share) do_add();
    else if (r < add_share + del_share) do_delete();
    else switch (rng_() % 8) {
      case 0: do_find(); break;
      case 1: do_locate(); break;
      case 2: do_exact(); break;
      case 3: case 4: do_next(); break;
      case 5: case 6: do_prev(); break;
      default:
        if (rng_() % 2) { first_key(&ix_); m_.on(-1); }
        else { last_key(&ix_); m_.on(m_.size()); }
    }
  }

  void reopen() {
    close_index(&ix_);
    ix_ = IX_DESC{};
    open_index(path_.c_str(), &ix_, dup_);
    m_.on(-1);
  }

  void verify_all() {
    CheckReport rep = check_index(&ix_);
    for (const auto& p : rep.problems) ADD_FAILURE() << path_ << " block " << p.block << ": " << p.what;
    ASSERT_TRUE(rep.ok());
    ASSERT_EQ(rep.stats.entries, m_.size());
    max_levels_ = std::max(max_levels_, rep.stats.levels);
  }

  int size() const { return m_.size(); }
  int max_levels() const { return max_levels_; }
  // True once after each delete that took a level off the tree.
  bool take_collapse() { return std::exchange(collapsed_, false); }
  int collapses() const { return collapses_; }
  int stale_splits() const { return stale_splits_; }
  void close() { close_index(&ix_); }

 private:
  struct Levels {
    int nl;
    RECPOS root_brec;
  };
  Levels levels() const { return {ix_.dx.nl(), ix_.root.brec()}; }

  // Bookkeeping after an add or delete that may have split or collapsed
  // the root.
  void levels_changed(Levels before) {
    if (ix_.dx.nl() > before.nl) {
      // The root's old contents went to a block taken from the free list;
      // counted when that block is the one the root's brec still named.
      if (ix_.root.p0() == before.root_brec) ++stale_splits_;
      if (churn_ == Churn::kUntilSplit) churn_ = Churn::kSwing;
    } else if (ix_.dx.nl() < before.nl) {
      collapsed_ = true, ++collapses_;
      churn_ = Churn::kAfterCollapse;
      target_ = std::max(0, m_.size() - 1 - static_cast<int>(rng_() % 20));
    }
  }

  std::string random_key() {
    int shape = long_keys_ ? 1 : static_cast<int>(rng_() % 10);
    if (shape == 0) return "";
    if (shape <= 5) {  // long keys build deep trees
      std::string k(static_cast<std::size_t>(long_keys_ ? 20 + rng_() % 80 : 60 + rng_() % 40), 'L');
      for (std::size_t i = 0; i < 6; ++i) k[i] = static_cast<char>('A' + rng_() % 26);
      return k;
    }
    std::string k(static_cast<std::size_t>(1 + rng_() % 4), ' ');
    for (char& c : k) {
      unsigned v = rng_() % 12;
      c = static_cast<char>(v < 9 ? 'a' + v : 0xE0 + v);  // a few bytes above 0x7F
    }
    return k;
  }

  // A key of the root's own entries (none in a one-level tree): deleting
  // one replaces it by its successor, which may split the root within the
  // same delete that freed leaves.
  std::string root_key() {
    std::vector<std::string> keys;
    const BLOCK& root = ix_.root;
    if (ix_.dx.nl() > 1)
      for (int o = 0; o < root.bend(); o += detail::ent_len(&root, o))
        keys.emplace_back(detail::ent_key(&root, o), static_cast<std::size_t>(detail::stored_key_len(&root, o)));
    return keys.empty() ? some_key() : keys[rng_() % keys.size()];
  }

  // A key mostly taken from the index, sometimes a fresh one.
  std::string some_key() {
    if (m_.size() > 0 && rng_() % 3 != 0) return m_.items[rng_() % m_.items.size()].key;
    return random_key();
  }

  void expect_entry(const ENTRY& e, int i) {
    ASSERT_GE(i, 0);
    ASSERT_LT(i, m_.size());
    EXPECT_EQ(key_of(e), m_.items[static_cast<std::size_t>(i)].key);
    EXPECT_EQ(e.recptr, m_.items[static_cast<std::size_t>(i)].recptr);
  }

  void do_add() {
    note("do_add");
    std::string k = random_key();
    ENTRY e = entry(k, next_rec_++);
    RECPOS ff = ix_.dx.ff();
    auto flen = ix_.flen;
    const Levels before = levels();
    int r = add_key(&e, &ix_);
    levels_changed(before);
    int lb = m_.lower(k);
    bool present = lb < m_.size() && m_.items[static_cast<std::size_t>(lb)].key == k;
    if (!dup_ && present) {
      ASSERT_EQ(r, 0);
      m_.on(lb);
      return;
    }
    ASSERT_EQ(r, 1);
    m_.items.insert(m_.items.begin() + lb, Item{k, e.recptr});
    note("added " + k.substr(0, 8) + " lb=" + std::to_string(lb) + " rec=" + std::to_string(e.recptr));
    bool split = ix_.dx.ff() != ff || ix_.flen != flen;
    if (dup_ && split) m_.close_to(lb);
    else m_.on(lb);
    verify_all();
  }

  void do_delete() {
    note("do_delete");
    std::string k = long_keys_ && rng_() % 2 == 0 ? root_key() : some_key();
    RECPOS rec = next_rec_ + 1;
    int lb = m_.lower(k), ub = m_.upper(k);
    int victim = -1;
    if (lb < ub) {
      victim = lb + static_cast<int>(rng_() % static_cast<unsigned>(ub - lb));
      if (dup_ && rng_() % 8 != 0) rec = m_.items[static_cast<std::size_t>(victim)].recptr;
      if (dup_ && rec != m_.items[static_cast<std::size_t>(victim)].recptr) victim = -1;
      if (!dup_) victim = lb;
    }
    ENTRY e = entry(k, rec);
    const Levels before = levels();
    int r = delete_key(&e, &ix_);
    levels_changed(before);
    if (victim < 0) {
      ASSERT_EQ(r, 0);
      // Where find_exact left the cursor.
      if (lb == ub) m_.close_to(lb);
      else m_.on(ub < m_.size() ? ub : m_.size());
      return;
    }
    ASSERT_EQ(r, 1);
    expect_entry(e, victim);
    m_.items.erase(m_.items.begin() + victim);
    m_.close_to(m_.lower(k));
    verify_all();
  }

  void do_find() {
    note("do_find");
    std::string k = some_key();
    ENTRY e = entry(k, -7);
    int r = find_key(&e, &ix_);
    int lb = m_.lower(k);
    if (lb < m_.size() && m_.items[static_cast<std::size_t>(lb)].key == k) {
      ASSERT_EQ(r, 1);
      expect_entry(e, lb);
      m_.on(lb);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(e.recptr, -7);
      m_.close_to(lb);
    }
  }

  void do_locate() {
    note("do_locate");
    std::string k = some_key();
    ENTRY e = entry(k, -7);
    int r = locate_key(&e, &ix_);
    int lb = m_.lower(k);
    if (lb == m_.size()) {
      ASSERT_EQ(r, -2);
      EXPECT_EQ(e.recptr, -7);
      m_.on(m_.size());
      return;
    }
    ASSERT_EQ(r, m_.items[static_cast<std::size_t>(lb)].key == k ? 1 : 0);
    expect_entry(e, lb);
    m_.on(lb);
  }

  void do_exact() {
    note("do_exact");
    std::string k = some_key();
    int lb = m_.lower(k), ub = m_.upper(k);
    RECPOS rec = lb < ub && rng_() % 4 != 0 ? m_.items[static_cast<std::size_t>(lb + static_cast<int>(rng_() % static_cast<unsigned>(ub - lb)))].recptr : -9;
    ENTRY e = entry(k, rec);
    int r = find_exact(&e, &ix_);
    if (lb == ub) {
      ASSERT_EQ(r, 0);
      m_.close_to(lb);
      return;
    }
    if (!dup_) {
      ASSERT_EQ(r, 1);
      expect_entry(e, lb);
      m_.on(lb);
      return;
    }
    int hit = -1;
    for (int i = lb; i < ub; ++i)
      if (m_.items[static_cast<std::size_t>(i)].recptr == rec) hit = i;
    if (hit < 0) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(e.recptr, rec);
      m_.on(ub);
      return;
    }
    ASSERT_EQ(r, 1);
    expect_entry(e, hit);
    m_.on(hit);
  }

  void do_next() {
    note("do_next");
    ENTRY e{};
    int r = next_key(&e, &ix_);
    int want = m_.near ? m_.at : m_.at + 1;
    if (want >= m_.size()) {
      ASSERT_EQ(r, -2);
      m_.on(m_.size());
      return;
    }
    ASSERT_EQ(r, 1);
    expect_entry(e, want);
    m_.on(want);
  }

  void do_prev() {
    note("do_prev");
    ENTRY e{};
    int r = prev_key(&e, &ix_);
    if (!m_.near) {
      int want = std::min(m_.at, m_.size()) - 1;
      if (want < 0) {
        ASSERT_EQ(r, -2);
        m_.on(-1);
        return;
      }
      ASSERT_EQ(r, 1);
      expect_entry(e, want);
      m_.on(want);
      return;
    }
    // Near `at`: the previous entry is at - 1 or at - 2.
    if (r == -2) {
      ASSERT_LE(m_.at, 1);
      m_.on(-1);
      return;
    }
    ASSERT_EQ(r, 1);
    int i = m_.at - 1;
    if (i >= 0 && key_of(e) == m_.items[static_cast<std::size_t>(i)].key &&
        e.recptr == m_.items[static_cast<std::size_t>(i)].recptr) {
      m_.on(i);
      return;
    }
    expect_entry(e, m_.at - 2);
    m_.on(m_.at - 2);
  }

  std::string path_;
  int dup_;
  std::mt19937& rng_;
  IX_DESC ix_{};
  Model m_;
  RECPOS next_rec_ = 1;
  int max_levels_ = 0;
  // Phase 2: swinging towards target_; deleting down to target_ after a
  // collapse; adding until the root splits.
  enum class Churn { kSwing, kAfterCollapse, kUntilSplit } churn_ = Churn::kSwing;
  int target_ = 0;
  bool collapsed_ = false;
  int collapses_ = 0;
  int stale_splits_ = 0;
  bool long_keys_ = false;  // phase 2: keys of 20 to 99 bytes only
};

class ModelTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    set_stop_handler([](int msg, RECPOS n) {
      throw std::runtime_error(std::string(kErrorText[msg]) + " " + std::to_string(n));
    });
  }

  // Runs `steps` steps of `phase` on either index at random; false once a
  // step failed (the last steps of both are printed).  A file whose root
  // just collapsed is often reopened: the old child's position in the
  // root's brec then comes from the file.
  bool run(Harness& dup, Harness& uniq, std::mt19937& rng, int phase, int steps) {
    for (int i = 0; i < steps; ++i) {
      Harness& h = rng() % 2 ? dup : uniq;
      try {
        h.step(phase);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "library stopped: " << ex.what();
      }
      if (::testing::Test::HasFailure()) {
        for (auto* hh : {&dup, &uniq})
          for (std::size_t j = hh->log.size() > 15 ? hh->log.size() - 15 : 0; j < hh->log.size(); ++j) std::printf("%s\n", hh->log[j].c_str());
        return false;
      }
      const bool collapsed = h.take_collapse();
      if (rng() % 1500 == 0 || (collapsed && rng() % 3 == 0)) {
        h.reopen();
        h.verify_all();
      }
      if (phase == 1 && dup.size() == 0 && uniq.size() == 0) break;
    }
    return true;
  }

  // Records the transfers so far and the files' digests (in the test's
  // XML output), so that builds can be compared transfer for transfer.
  static void close_and_check(Harness& dup, Harness& uniq) {
    dup.close();
    uniq.close();
    const IoCounters& io = io_counters();
    char text[160];
    std::snprintf(text, sizeof text, "%llu reads, %llu writes, order %016llx",
                  static_cast<unsigned long long>(io.reads), static_cast<unsigned long long>(io.writes),
                  static_cast<unsigned long long>(io.trail));
    RecordProperty("transfers", text);
    std::snprintf(text, sizeof text, "%016llx %016llx", static_cast<unsigned long long>(file_digest("dup.idx")),
                  static_cast<unsigned long long>(file_digest("uniq.idx")));
    RecordProperty("files", text);
    EXPECT_TRUE(check_file("dup.idx").ok());
    EXPECT_TRUE(check_file("uniq.idx").ok());
  }
};

TEST_F(ModelTest, TwoIndexesAgreeWithTheModelThroughGrowthAndDeletion) {
  std::mt19937 rng(20261222);
  Harness dup("dup.idx", 1, rng), uniq("uniq.idx", 0, rng);
  // Grow, shrink to empty, grow again, shrink again.
  for (int round = 0; round < 4; ++round) {
    if (!run(dup, uniq, rng, round % 2, 12000)) return;
    if (round % 2 == 0) {
      EXPECT_GE(dup.max_levels(), 4);
      EXPECT_GE(uniq.max_levels(), 4);
    }
  }
  close_and_check(dup, uniq);
}

TEST_F(ModelTest, TwoIndexesAgreeWithTheModelThroughRootSplitsAfterCollapses) {
  std::mt19937 rng(20261223);
  Harness dup("dup.idx", 1, rng), uniq("uniq.idx", 0, rng);
  if (!run(dup, uniq, rng, 2, 60000)) return;
  EXPECT_GE(dup.collapses() + uniq.collapses(), 15);
  // The state that once stopped a sound file: a root split taking the block
  // its root's brec still named after a collapse.
  EXPECT_GE(dup.stale_splits() + uniq.stale_splits(), 3);
  close_and_check(dup, uniq);
}

}  // namespace
