// LMDB as the peer harness sets it ("writemap"): one file, no lock file,
// no syncing, a writable map (MDB_WRITEMAP: pages changed in place, no
// copies at commit) of 1 GiB, one write transaction per opening (every
// phase opens and closes; searches and walks run in it, which changes
// nothing and commits nothing).  With a writable map the file is made as
// long as the map, sparse; after closing it is cut back to the pages in
// use, so that a staged copy moves only those.  Equal keys, when allowed,
// are told apart by ordered_dup_key.  LMDB moves pages through its
// mapping, so it reports no transfers.
#include <lmdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "bench/engine.h"
#include "bench/scratch.h"

namespace bench {
namespace {

// MDB_NOTFOUND would end the process here as well, so searches, deletions by key and cursor steps
// compare their codes themselves.
void check(int rc, const char* what) {
  if (rc == MDB_SUCCESS) return;
  std::fprintf(stderr, "lmdb: %s: %s\n", what, mdb_strerror(rc));
  std::exit(1);
}

class Lmdb : public FileEngine {
 public:
  Lmdb() : FileEngine("lmdb", ".mdb") {}
  ~Lmdb() override {
    if (env_) close();
  }
  void create(bool duplicates) override {
    std::remove(work_.c_str());
    connect(work_, duplicates);
  }
  void open() override { connect(work_, dup_); }
  void close() override {
    check(mdb_txn_commit(txn_), "commit");
    txn_ = nullptr;
    MDB_envinfo info;
    MDB_stat st;
    check(mdb_env_info(env_, &info), "info");
    check(mdb_env_stat(env_, &st), "stat");
    mdb_env_close(env_);
    env_ = nullptr;
    const auto used = static_cast<off_t>((info.me_last_pgno + 1) * st.ms_psize);
    if (::truncate(work_.c_str(), used) != 0) check(errno, "truncate");
  }

  // The count moves only when duplicates are allowed; otherwise encode ignores it and buf, and
  // mdb_put replaces the value of an equal key. buf must outlive the call because key may point
  // into it.
  void add(const Key& k, std::int32_t recptr) override {
    unsigned char buf[kOrderedDupMax];
    MDB_val key = encode(k, buf, dup_ ? --adds_ : 0), val{sizeof recptr, &recptr};
    check(mdb_put(txn_, dbi_, &key, &val, 0), "put");
  }
  bool find(const Key& k) override {
    MDB_val key = plain(k), val;
    if (!dup_) return mdb_get(txn_, dbi_, &key, &val) == MDB_SUCCESS && sink(val);
    return seek(k, &key, &val) && sink(val);
  }
  // This also works with duplicates: the bare text is a prefix of its stored entries and sorts
  // before them, so the cursor stops at the newest one or, failing that, at the next larger key.
  bool locate(const Key& k) override {
    MDB_val key = plain(k), val;
    return mdb_cursor_get(cur_, &key, &val, MDB_SET_RANGE) == MDB_SUCCESS && sink(val);
  }
  long walk_forward() override { return walk(MDB_FIRST, MDB_NEXT); }
  long walk_backward() override { return walk(MDB_LAST, MDB_PREV); }
  bool erase(const Key& k, std::int32_t recptr) override {
    MDB_val key = plain(k), val;
    if (!dup_) return mdb_del(txn_, dbi_, &key, nullptr) == MDB_SUCCESS;
    // key and val are refilled at each step with pointers into the map. The cursor stays on the
    // entry just compared, which is the one that mdb_cursor_del removes.
    for (bool at = seek(k, &key, &val); at; at = next_equal(k, &key, &val)) {
      if (std::memcmp(val.mv_data, &recptr, sizeof recptr) == 0) {
        check(mdb_cursor_del(cur_, 0), "delete");
        return true;
      }
    }
    return false;
  }

 private:
  void connect(const std::string& path, bool duplicates) {
    dup_ = duplicates;
    check(mdb_env_create(&env_), "env");
    check(mdb_env_set_mapsize(env_, std::size_t{1} << 30), "mapsize");
    check(mdb_env_open(env_, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP,
                       0644),
          "open");
    check(mdb_txn_begin(env_, nullptr, 0, &txn_), "begin");
    check(mdb_dbi_open(txn_, nullptr, MDB_CREATE, &dbi_), "dbi");
    check(mdb_cursor_open(txn_, dbi_, &cur_), "cursor");
  }
  static MDB_val plain(const Key& k) { return {static_cast<std::size_t>(k.len), const_cast<char*>(k.text)}; }
  MDB_val encode(const Key& k, unsigned char* buf, std::int64_t adds) const {
    if (!dup_) return plain(k);
    return {static_cast<std::size_t>(ordered_dup_key(k, adds, buf)), buf};
  }
  static bool is_equal(const Key& k, const MDB_val& key) {
    return key.mv_size == static_cast<std::size_t>(k.len) + 9 && std::memcmp(key.mv_data, k.text, k.len) == 0 &&
           static_cast<const unsigned char*>(key.mv_data)[k.len] == 0;
  }
  // To the newest entry of key k (with duplicates).
  bool seek(const Key& k, MDB_val* key, MDB_val* val) {
    unsigned char buf[kOrderedDupMax];
    std::memcpy(buf, k.text, static_cast<std::size_t>(k.len));
    buf[k.len] = 0;
    *key = {static_cast<std::size_t>(k.len) + 1, buf};
    return mdb_cursor_get(cur_, key, val, MDB_SET_RANGE) == MDB_SUCCESS && is_equal(k, *key);
  }
  bool next_equal(const Key& k, MDB_val* key, MDB_val* val) {
    return mdb_cursor_get(cur_, key, val, MDB_NEXT) == MDB_SUCCESS && is_equal(k, *key);
  }
  bool sink(const MDB_val& val) {
    std::int32_t r;
    std::memcpy(&r, val.mv_data, sizeof r);
    sink_ += r;
    return true;
  }
  long walk(MDB_cursor_op first, MDB_cursor_op step) {
    long sum = 0;
    MDB_val key, val;
    for (int rc = mdb_cursor_get(cur_, &key, &val, first); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cur_, &key, &val, step)) {
      std::int32_t r;
      std::memcpy(&r, val.mv_data, sizeof r);
      sum += r;
    }
    return sum;
  }

  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_cursor* cur_ = nullptr;
  std::int64_t adds_ = 0;
  long sink_ = 0;
};

}  // namespace

std::unique_ptr<Engine> make_lmdb() { return std::make_unique<Lmdb>(); }

}  // namespace bench
