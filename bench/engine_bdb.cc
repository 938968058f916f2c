// Berkeley DB as the peer harness sets it ("tight"): a B-tree database of
// 1024-byte pages in a private environment that has only the buffer pool
// (no locking, logging or transactions, no region files), its cache asked
// for 8 KiB, which the library raises to its minimum.  Closing writes
// every dirty page (memp_trickle, no sync) and closes without a sync; the
// syncs the library makes anyway (at a file's creation, and when its
// environment closes) are no-ops in this process (nosync.cc).  Equal keys,
// when allowed, are told apart by ordered_dup_key.  Transfers are the
// cache's page reads and writes.
#include <db.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "bench/engine.h"
#include "bench/scratch.h"

namespace bench {
namespace {

// Ends the process on any nonzero code, so it wraps calls that have no ordinary failure. Lookups
// and cursor steps test the code themselves, because a missing key or the end of the index also
// comes back nonzero.
void check(int rc, const char* what) {
  if (rc == 0) return;
  std::fprintf(stderr, "bdb: %s: %s\n", what, db_strerror(rc));
  std::exit(1);
}

// The library also reads the flags and lengths in a DBT, so the fields not set here must be zero.
// dbt(nullptr, 0) serves as an output: the call points data at memory the library owns, good only
// until the next call on that handle.
DBT dbt(const void* p, std::size_t n) {
  DBT d;
  std::memset(&d, 0, sizeof d);
  d.data = const_cast<void*>(p);
  d.size = static_cast<u_int32_t>(n);
  return d;
}

class Bdb : public FileEngine {
 public:
  Bdb() : FileEngine("bdb", ".db") {}
  ~Bdb() override {
    if (db_) close();
  }
  void create(bool duplicates) override {
    std::remove(work_.c_str());
    connect(work_, duplicates);
  }
  void open() override { connect(work_, dup_); }
  void close() override {
    check(cur_->close(cur_), "cursor close");
    cur_ = nullptr;
    int wrote = 0;
    check(env_->memp_trickle(env_, 100, &wrote), "trickle");
    done_ = transfers();
    check(db_->close(db_, DB_NOSYNC), "close");
    db_ = nullptr;
    check(env_->close(env_, 0), "env close");
    env_ = nullptr;
    base_ = {};
  }

  // adds_ keeps falling across openings, so a later add carries a smaller number. Without
  // duplicates, put replaces the reference of a key already present.
  void add(const Key& k, std::int32_t recptr) override {
    unsigned char buf[kOrderedDupMax];
    DBT key = dup_ ? dbt(buf, static_cast<std::size_t>(ordered_dup_key(k, --adds_, buf))) : plain(k);
    DBT val = dbt(&recptr, sizeof recptr);
    check(db_->put(db_, nullptr, &key, &val, 0), "put");
  }
  bool find(const Key& k) override {
    if (dup_) return seek(k);
    DBT key = plain(k), val = dbt(nullptr, 0);
    return db_->get(db_, nullptr, &key, &val, 0) == 0 && sink(val);
  }
  bool locate(const Key& k) override {
    DBT key = plain(k), val = dbt(nullptr, 0);
    return cur_->get(cur_, &key, &val, DB_SET_RANGE) == 0 && sink(val);
  }
  long walk_forward() override { return walk(DB_FIRST, DB_NEXT); }
  long walk_backward() override { return walk(DB_LAST, DB_PREV); }
  bool erase(const Key& k, std::int32_t recptr) override {
    if (!dup_) {
      DBT key = plain(k);
      return db_->del(db_, nullptr, &key, 0) == 0;
    }
    // Tries the equal keys from the newest on and deletes the first that holds recptr. Without
    // duplicates recptr plays no part.
    for (bool at = seek(k); at; at = next_equal(k)) {
      if (std::memcmp(val_.data, &recptr, sizeof recptr) == 0) {
        check(cur_->del(cur_, 0), "delete");
        return true;
      }
    }
    return false;
  }
  Transfers transfers() const override {
    Transfers t = done_;
    if (db_) {
      DB_MPOOL_STAT* st = nullptr;
      DB_ENV* env = db_->get_env(db_);
      if (env && env->memp_stat(env, &st, nullptr, 0) == 0 && st) {
        t.reads += st->st_page_in - base_.reads;
        t.writes += st->st_page_out - base_.writes;
        std::free(st);
      }
    }
    return t;
  }

 private:
  void connect(const std::string& path, bool duplicates) {
    dup_ = duplicates;
    check(db_env_create(&env_, 0), "env create");
    check(env_->set_cachesize(env_, 0, 8 * 1024, 1), "cachesize");
    const std::string home = std::filesystem::path(path).parent_path().string();
    check(env_->open(env_, home.c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, 0), "env open");
    check(db_create(&db_, env_, 0), "create");
    check(db_->set_pagesize(db_, 1024), "pagesize");
    check(db_->open(db_, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0644), "open");
    check(db_->cursor(db_, nullptr, &cur_, 0), "cursor");
    base_ = {};
    base_ = transfers();
    base_.reads -= done_.reads;
    base_.writes -= done_.writes;
  }
  static DBT plain(const Key& k) { return dbt(k.text, static_cast<std::size_t>(k.len)); }
  bool is_equal(const Key& k) const {
    return key_.size == static_cast<u_int32_t>(k.len) + 9 && std::memcmp(key_.data, k.text, k.len) == 0 &&
           static_cast<const unsigned char*>(key_.data)[k.len] == 0;
  }
  // To the newest entry of key k (with duplicates).
  bool seek(const Key& k) {
    unsigned char buf[kOrderedDupMax];
    std::memcpy(buf, k.text, static_cast<std::size_t>(k.len));
    buf[k.len] = 0;
    key_ = dbt(buf, static_cast<std::size_t>(k.len) + 1);
    val_ = dbt(nullptr, 0);
    return cur_->get(cur_, &key_, &val_, DB_SET_RANGE) == 0 && is_equal(k);
  }
  bool next_equal(const Key& k) { return cur_->get(cur_, &key_, &val_, DB_NEXT) == 0 && is_equal(k); }
  bool sink(const DBT& val) {
    std::int32_t r;
    std::memcpy(&r, val.data, sizeof r);
    sink_ += r;
    return true;
  }
  long walk(u_int32_t first, u_int32_t step) {
    long sum = 0;
    DBT key = dbt(nullptr, 0), val = dbt(nullptr, 0);
    for (int rc = cur_->get(cur_, &key, &val, first); rc == 0; rc = cur_->get(cur_, &key, &val, step)) {
      std::int32_t r;
      std::memcpy(&r, val.data, sizeof r);
      sum += r;
    }
    return sum;
  }

  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
  DBC* cur_ = nullptr;
  // The entry under the cursor after seek or next_equal, held as pointers into the library's
  // memory.
  DBT key_{}, val_{};
  std::int64_t adds_ = 0;
  long sink_ = 0;
  Transfers done_, base_;
};

}  // namespace

std::unique_ptr<Engine> make_bdb() { return std::make_unique<Bdb>(); }

}  // namespace bench
