// SQLite set up as the peer harness sets it ("tight"): 1024-byte pages, a
// cache of 8 pages (the library's 8 slots), no journal, no syncing, the
// normal locking mode, the library configured single-threaded and without
// memory statistics, and one transaction per opening (every phase opens
// and closes).
// A WITHOUT ROWID table keyed by the key bytes (compared as memcmp, like
// the library); with duplicates a second key column s, the negated count
// of adds, puts equal keys newest first.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "bench/engine.h"
#include "bench/scratch.h"

namespace bench {
namespace {

// SQLITE_ROW and SQLITE_DONE are the normal results of a step and pass too. Without a handle the
// message comes from the code alone.
void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::exit(1);
}

class Sqlite : public FileEngine {
 public:
  Sqlite() : FileEngine("sqlite", ".db") {}
  ~Sqlite() override {
    if (db_) close();
  }
  void create(bool duplicates) override {
    std::remove(work_.c_str());
    connect(work_, duplicates);
    exec(duplicates ? "CREATE TABLE t(k BLOB, s INTEGER, r INTEGER, PRIMARY KEY(k, s)) WITHOUT ROWID"
                    : "CREATE TABLE t(k BLOB PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    // Preparing resolves the table's name, so the table must exist by now. It was created inside
    // the transaction that connect began.
    prepare();
  }
  void open() override {
    connect(work_, dup_);
    prepare();
  }
  // The order matters: the commit writes the changed pages so that they are counted, the
  // statements must be finalized or sqlite3_close refuses, and the counters have to be read before
  // the connection is gone.
  void close() override {
    exec("COMMIT");
    for (sqlite3_stmt* s : {ins_, find_, locate_, fwd_, back_, del_}) sqlite3_finalize(s);
    int cur, hi;
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &cur, &hi, 0);
    done_.reads += static_cast<unsigned>(cur);
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &cur, &hi, 0);
    done_.writes += static_cast<unsigned>(cur);
    check(sqlite3_close(db_), nullptr, "close");
    db_ = nullptr;
  }

  // With duplicates the reference is the third parameter, otherwise the second. s runs -1, -2, -3,
  // so ascending order puts the latest add first. Without duplicates, adding a key twice breaks
  // the primary key and check ends the process.
  void add(const Key& k, std::int32_t recptr) override {
    bind_key(ins_, k);
    if (dup_) {
      sqlite3_bind_int64(ins_, 2, --adds_);
      sqlite3_bind_int(ins_, 3, recptr);
    } else {
      sqlite3_bind_int(ins_, 2, recptr);
    }
    step_once(ins_);
  }
  bool find(const Key& k) override {
    bind_key(find_, k);
    return step_once(find_);
  }
  bool locate(const Key& k) override {
    bind_key(locate_, k);
    return step_once(locate_);
  }
  long walk_forward() override { return walk(fwd_); }
  long walk_backward() override { return walk(back_); }
  bool erase(const Key& k, std::int32_t recptr) override {
    bind_key(del_, k);
    if (dup_) sqlite3_bind_int(del_, 2, recptr);
    step_once(del_);
    // A DELETE yields no row, so step_once returns false whether or not it found anything; the
    // count of changed rows tells.
    return sqlite3_changes(db_) > 0;
  }
  // Each connection counts from zero, so the finished openings in done_ and the live counters
  // simply add up. The final 0 leaves the counters running.
  Transfers transfers() const override {
    Transfers t = done_;
    if (db_) {
      int cur, hi;
      sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &cur, &hi, 0);
      t.reads += static_cast<unsigned>(cur);
      sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &cur, &hi, 0);
      t.writes += static_cast<unsigned>(cur);
    }
    return t;
  }

 private:
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }

  void connect(const std::string& path, bool duplicates) {
    dup_ = duplicates;
    static const bool configured = [] {
      // Both before the library's first initialisation; harmless when it failed.
      sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
      return true;
    }();
    (void)configured;
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db_,
          "open");
    exec("PRAGMA page_size=1024");
    exec("PRAGMA cache_size=8");
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA synchronous=OFF");
    exec("BEGIN");
  }

  sqlite3_stmt* stmt(const char* sql) {
    sqlite3_stmt* s = nullptr;
    // The flag tells SQLite that the statement will be kept and reused many times; close finalizes
    // it.
    check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db_, sql);
    return s;
  }

  void prepare() {
    if (dup_) {
      ins_ = stmt("INSERT INTO t(k, s, r) VALUES(?1, ?2, ?3)");
      // Ordering by s makes the single row the newest of its equals.
      find_ = stmt("SELECT k, r FROM t WHERE k = ?1 ORDER BY k, s LIMIT 1");
      locate_ = stmt("SELECT k, r FROM t WHERE k >= ?1 ORDER BY k, s LIMIT 1");
      fwd_ = stmt("SELECT k, r FROM t ORDER BY k, s");
      // Both columns descend, the exact reverse of the primary key, so the table can be read
      // backwards without a sort.
      back_ = stmt("SELECT k, r FROM t ORDER BY k DESC, s DESC");
      del_ = stmt("DELETE FROM t WHERE k = ?1 AND r = ?2");
    } else {
      ins_ = stmt("INSERT INTO t(k, r) VALUES(?1, ?2)");
      find_ = stmt("SELECT k, r FROM t WHERE k = ?1");
      locate_ = stmt("SELECT k, r FROM t WHERE k >= ?1 ORDER BY k LIMIT 1");
      fwd_ = stmt("SELECT k, r FROM t ORDER BY k");
      back_ = stmt("SELECT k, r FROM t ORDER BY k DESC");
      del_ = stmt("DELETE FROM t WHERE k = ?1");
    }
  }

  static void bind_key(sqlite3_stmt* s, const Key& k) {
    // SQLITE_STATIC means the bytes are not copied: k.text must stay in place until the statement
    // has been stepped.
    sqlite3_bind_blob(s, 1, k.text, k.len, SQLITE_STATIC);
  }
  // Runs s to its first row (reading it as a caller would) and resets it.
  bool step_once(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    check(rc, db_, sqlite3_sql(s));
    if (rc == SQLITE_ROW && sqlite3_column_count(s) > 0) {
      sink_ += sqlite3_column_bytes(s, 0);
      sink_ += sqlite3_column_int(s, 1);
    }
    // The columns have to be read before the reset, and a statement must be reset before it can be
    // bound again. It also ends the read, so that no statement is still running at COMMIT.
    sqlite3_reset(s);
    return rc == SQLITE_ROW;
  }
  long walk(sqlite3_stmt* s) {
    long sum = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      sink_ += sqlite3_column_bytes(s, 0);
      sum += sqlite3_column_int(s, 1);
    }
    // Tells the normal end, SQLITE_DONE, from an error, which ends the process rather than
    // returning a partial sum.
    check(rc, db_, sqlite3_sql(s));
    sqlite3_reset(s);
    return sum;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *ins_ = nullptr, *find_ = nullptr, *locate_ = nullptr, *fwd_ = nullptr,
               *back_ = nullptr, *del_ = nullptr;
  std::int64_t adds_ = 0;
  long sink_ = 0;
  Transfers done_;
};

}  // namespace

std::unique_ptr<Engine> make_sqlite() { return std::make_unique<Sqlite>(); }

}  // namespace bench
