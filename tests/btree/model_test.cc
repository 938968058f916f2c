// Randomized test against an in-memory model: every public operation on two
// indexes open at once (one with duplicates, one without), with closing and
// reopening, growing past four levels and shrinking to empty, and churning
// around the sizes where the root splits and collapses (adds after
// collapses, files reopened right after one), checked step by step and,
// after every change, against the file's invariants.
#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

#include "btree/check.h"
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

  // Phases: 0 grow, 1 shrink, 2 swing between random sizes of up to three
  // levels, so that the root splits and collapses again and again with
  // blocks freed in between.
  void step(int phase) {
    int r = static_cast<int>(rng_() % 100);
    int add_share = phase == 1 ? 20 : 65, del_share = phase == 1 ? 70 : 10;
    if (phase == 2) {
      if (rising_ ? m_.size() >= target_ : m_.size() <= target_) {
        // Right after a collapse: a few deletes (freeing blocks on top of
        // the old child's), then adds until the root splits again.
        if (after_collapse_ == 2) target_ = m_.size() - 4 - static_cast<int>(rng_() % 40), after_collapse_ = 1;
        else if (after_collapse_ == 1) target_ = m_.size() + 80, after_collapse_ = 0;
        else target_ = static_cast<int>(rng_() % 350);
        rising_ = m_.size() < target_;
      }
      add_share = rising_ ? 65 : 15;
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
  void close() { close_index(&ix_); }

 private:
  std::string random_key() {
    int shape = static_cast<int>(rng_() % 10);
    if (shape == 0) return "";
    if (shape <= 5) {  // long keys build deep trees
      std::string k(static_cast<std::size_t>(60 + rng_() % 40), 'L');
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
    int r = add_key(&e, &ix_);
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
    std::string k = some_key();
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
    const int nl = ix_.dx.nl();
    int r = delete_key(&e, &ix_);
    if (ix_.dx.nl() < nl) {
      collapsed_ = true, ++collapses_;
      target_ = m_.size() - 1, rising_ = false, after_collapse_ = 2;
    }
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
  int target_ = 0;  // phase 2: the size being swung towards
  bool rising_ = false;
  int after_collapse_ = 0;  // 2: just collapsed, 1: a few deletes done
  bool collapsed_ = false;
  int collapses_ = 0;
};

class ModelTest : public ScratchDir {};

TEST_F(ModelTest, TwoIndexesAgreeWithTheModelThroughGrowthAndDeletion) {
  set_stop_handler([](int msg, RECPOS n) {
    throw std::runtime_error(std::string(kErrorText[msg]) + " " + std::to_string(n));
  });
  std::mt19937 rng(20261222);
  Harness dup("dup.idx", 1, rng), uniq("uniq.idx", 0, rng);
  // Grow, shrink to empty, grow again, shrink again, then churn.
  for (int round = 0; round < 5; ++round) {
    int phase = round < 4 ? round % 2 : 2;
    const int steps = phase == 2 ? 24000 : 12000;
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
        return;
      }
      // A file whose root collapsed keeps the old child's position in its
      // root's brec; a reopened one must cope with it as well.
      const bool collapsed = h.take_collapse();
      if (rng() % 1500 == 0 || (collapsed && rng() % 3 == 0)) {
        h.reopen();
        h.verify_all();
      }
      if (phase == 1 && dup.size() == 0 && uniq.size() == 0) break;
    }
    if (phase == 0) {
      EXPECT_GE(dup.max_levels(), 4);
      EXPECT_GE(uniq.max_levels(), 4);
    }
  }
  EXPECT_GE(dup.collapses() + uniq.collapses(), 15);
  dup.close();
  uniq.close();
  EXPECT_TRUE(check_file("dup.idx").ok());
  EXPECT_TRUE(check_file("uniq.idx").ok());
}

}  // namespace
