// The index library's workloads at 10,000, 100,000 and 1,000,000 entries,
// each run on the library ("ours"), on SQLite at equal cache ("sqlite"),
// on Berkeley DB at its smallest cache ("bdb"), on LMDB ("lmdb") and on a
// std::multimap ("memory").  Every row reports entries per second and
// transfers per operation; the "ours" row also x_sqlite, x_bdb, x_lmdb
// and x_memory, the other engine's time per entry over ours in this same
// run (above 1: ours is faster).
//
// Timing is manual and covers only the operations themselves, with the
// making or opening and the closing that a caller would need for them:
// builds include make and close (all blocks written back), deletions open,
// delete and close a fresh copy of a prebuilt index.  Searches and walks
// run on a prebuilt index opened beforehand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/keys.h"
#include "platform/file.h"
#include "bench/main.h"
#include "bench/ratios.h"
#include "btree/hooks.h"

namespace bench {
namespace {

// build: make, add, close per iteration.  read: on the prebuilt index,
// opened once.  change: on a fresh copy of it per iteration.
enum class Kind { kBuild, kRead, kChange };

// Operations per iteration of a search workload.
constexpr int kBatch = 10000;

struct Workload {
  const char* name;
  Kind kind;
  // Does one iteration's operations; returns how many, adds hits to *hits.
  std::function<long(Engine&, const KeySet&, long& cursor, long& hits)> body;
  // In --transfer_trace: a workload made of others' steps is left out, so
  // that traces of builds before it stay comparable line by line.
  bool traced = true;
};

// The next kBatch keys of a workload that cycles through a random order.
template <typename Op>
long batch(const KeySet& ks, long& cursor, long& hits, Op op) {
  const long n = static_cast<long>(ks.shuffled.size());
  const long m = std::min<long>(kBatch, n);
  for (long j = 0; j < m; ++j) {
    hits += op(ks.shuffled[static_cast<std::size_t>((cursor + j) % n)]);
  }
  cursor = (cursor + m) % n;
  return m;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> w = {
      {"add_ordered", Kind::kBuild,
       [](Engine& e, const KeySet& ks, long&, long&) {
         e.create(false);
         for (std::size_t i = 0; i < ks.present.size(); ++i)
           e.add(ks.present[i], recptr_of(static_cast<int>(i)));
         e.close();
         return static_cast<long>(ks.present.size());
       }},
      {"add_random", Kind::kBuild,
       [](Engine& e, const KeySet& ks, long&, long&) {
         e.create(false);
         for (int i : ks.shuffled) e.add(ks.present[i], recptr_of(i));
         e.close();
         return static_cast<long>(ks.shuffled.size());
       }},
      {"add_dated", Kind::kBuild,
       [](Engine& e, const KeySet& ks, long&, long&) {
         e.create(true);
         for (std::size_t i = 0; i < ks.dated.size(); ++i)
           e.add(ks.dated[i], recptr_of(static_cast<int>(i)));
         e.close();
         return static_cast<long>(ks.dated.size());
       }},
      {"find_present", Kind::kRead,
       [](Engine& e, const KeySet& ks, long& c, long& hits) {
         return batch(ks, c, hits, [&](int i) { return e.find(ks.present[i]); });
       }},
      {"find_absent", Kind::kRead,
       [](Engine& e, const KeySet& ks, long& c, long& hits) {
         return batch(ks, c, hits, [&](int i) { return e.find(ks.absent[i]); });
       }},
      {"locate", Kind::kRead,
       [](Engine& e, const KeySet& ks, long& c, long& hits) {
         return batch(ks, c, hits, [&](int i) { return e.locate(ks.absent[i]); });
       }},
      {"walk_next", Kind::kRead,
       [](Engine& e, const KeySet& ks, long&, long&) {
         benchmark::DoNotOptimize(e.walk_forward());
         return static_cast<long>(ks.present.size());
       }},
      {"walk_prev", Kind::kRead,
       [](Engine& e, const KeySet& ks, long&, long&) {
         benchmark::DoNotOptimize(e.walk_backward());
         return static_cast<long>(ks.present.size());
       }},
      {"delete_half", Kind::kChange,
       [](Engine& e, const KeySet& ks, long&, long& hits) {
         e.open();
         for (int i : ks.half) hits += e.erase(ks.present[i], recptr_of(i));
         e.close();
         return static_cast<long>(ks.half.size());
       }},
      // W2 timed as a whole: insert every key in random order, look each
      // up, walk, delete half, walk what is left; entries: the keys.  Each
      // phase opens and closes the index, so each is one transaction of
      // the peers, as in the peer harness.
      {"w2", Kind::kBuild,
       [](Engine& e, const KeySet& ks, long&, long& hits) {
         e.create(false);
         for (int i : ks.shuffled) e.add(ks.present[i], recptr_of(i));
         e.close();
         e.open();
         for (int i : ks.shuffled) hits += e.find(ks.present[i]);
         e.close();
         e.open();
         benchmark::DoNotOptimize(e.walk_forward());
         e.close();
         e.open();
         for (int i : ks.half) hits += e.erase(ks.present[i], recptr_of(i));
         e.close();
         e.open();
         benchmark::DoNotOptimize(e.walk_forward());
         e.close();
         return static_cast<long>(ks.shuffled.size());
       },
       false},
      {"delete_all", Kind::kChange,
       [](Engine& e, const KeySet& ks, long&, long& hits) {
         e.open();
         for (int i : ks.shuffled) hits += e.erase(ks.present[i], recptr_of(i));
         e.close();
         return static_cast<long>(ks.shuffled.size());
       }},
  };
  return w;
}

void run(benchmark::State& state, const Workload& w, Engine& engine, const std::string& engine_name,
         int n) {
  using clock = std::chrono::steady_clock;
  const KeySet& ks = keys(n);
  if (w.kind == Kind::kRead) {
    engine.stage_prebuilt(n);
    engine.open();
  }
  long items = 0, hits = 0, cursor = 0;
  double seconds = 0;
  Transfers moved;
  for (auto _ : state) {
    if (w.kind == Kind::kChange) engine.stage_prebuilt(n);
    const Transfers before = engine.transfers();
    const auto start = clock::now();
    items += w.body(engine, ks, cursor, hits);
    const double s = std::chrono::duration<double>(clock::now() - start).count();
    const Transfers after = engine.transfers();
    moved.reads += after.reads - before.reads;
    moved.writes += after.writes - before.writes;
    seconds += s;
    state.SetIterationTime(s);
  }
  if (w.kind == Kind::kRead) engine.close();

  state.SetItemsProcessed(items);
  const double per = items > 0 ? 1.0 / static_cast<double>(items) : 0;
  state.counters["rd/op"] = static_cast<double>(moved.reads) * per;
  state.counters["wr/op"] = static_cast<double>(moved.writes) * per;
  if (w.kind != Kind::kBuild) state.counters["hit/op"] = static_cast<double>(hits) * per;
  const double ns = seconds * 1e9 * per;
  record_time(w.name, n, engine_name, ns);
  if (engine_name == "ours") {
    set_ratio(state, "x_sqlite", w.name, n, "sqlite", ns);
    set_ratio(state, "x_memory", w.name, n, "memory", ns);
    set_ratio(state, "x_bdb", w.name, n, "bdb", ns);
    set_ratio(state, "x_lmdb", w.name, n, "lmdb", ns);
  }
}

// Peers first, so that each "ours" row finds their times of this run.
void register_all() {
  // Engines live for the whole process: they keep their prebuilt indexes.
  static Engine* engines[] = {make_sqlite().release(), make_bdb().release(), make_lmdb().release(),
                              make_memory().release(), make_ours().release()};
  static const char* names[] = {"sqlite", "bdb", "lmdb", "memory", "ours"};
  for (const Workload& w : workloads()) {
    for (int n : {10000, 100000, 1000000}) {
      for (int e = 0; e < 5; ++e) {
        std::string name = std::string(w.name) + "/" + std::to_string(n) + "/" + names[e];
        Engine* engine = engines[e];
        std::string ename = names[e];
        benchmark::RegisterBenchmark(name.c_str(), [&w, engine, ename, n](benchmark::State& s) {
          run(s, w, *engine, ename, n);
        })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3);
      }
    }
  }
}

// --transfer_trace: one pass of every workload on ours at each size,
// printing its transfers, the digest of their order, and the digest of the
// file it leaves.  Two builds that print the same lines made the same
// transfers at the same moments and wrote the same files.
int trace_transfers() {
  auto ours = make_ours();
  for (int n : {10000, 100000, 1000000}) {
    for (const Workload& w : workloads()) {
      if (!w.traced) continue;
      const KeySet& ks = keys(n);
      if (w.kind != Kind::kBuild) ours->stage_prebuilt(n);
      if (w.kind == Kind::kRead) ours->open();
      long cursor = 0, hits = 0;
      const std::uint64_t trail = btree::io_counters().trail;
      const Transfers before = ours->transfers();
      w.body(*ours, ks, cursor, hits);
      if (w.kind == Kind::kRead) ours->close();
      const Transfers after = ours->transfers();
      std::printf("%-12s %8d reads %8llu writes %8llu hits %8ld order %016llx file %016llx\n", w.name, n,
                  static_cast<unsigned long long>(after.reads - before.reads),
                  static_cast<unsigned long long>(after.writes - before.writes), hits,
                  static_cast<unsigned long long>(btree::io_counters().trail ^ trail),
                  static_cast<unsigned long long>(btree::file_digest(ours->file().c_str())));
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--transfer_trace") == 0) {
    platform::install_fault_handlers();
    return bench::trace_transfers();
  }
  return bench::run_benchmarks(argc, argv, bench::register_all);
}
