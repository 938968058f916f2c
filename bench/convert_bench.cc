// The whole sort-and-export pass of conv7 and of conv5 at 1,000, 100,000
// and 1,000,000 bonds, in process, on accounts made with mkbonds (random
// serial numbers, issue dates from 1941 to 1999).  One iteration opens the
// account as the converter does, runs the pass (copy in account order,
// index by issue date, write convert.asc) and closes the files.
//
// Counters per bond: idx_rd and idx_wr, block transfers of the index
// library (both indexes, through a mapping or a call); preads and writes,
// the positioned reads and the writes (positioned or not) made as system
// calls, the index's and the data files' together: a transfer through a
// mapping makes none, so the index's share cannot be told apart and taken
// away; calls, every read and write system call together.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/main.h"
#include "bench/scratch.h"
#include "bench/syscalls.h"
#include "btree/btree.h"
#include "btree/hooks.h"
#include "convert/frame.h"
#include "convert/layout.h"
#include "convert/pipeline.h"
#include "tools/mkbonds/bonds.h"

namespace bench {
namespace {

struct Version {
  const char* name;
  const convert::Layout* layout;
  const char* datafile;
  const char* indexfile;
  int line_length;  // of convert.asc, CR LF included
};

const Version kV7{"conv7", &convert::kBondRec, "BONDS.dat", "BONDS.idx", 35};
const Version kV5{"conv5", &convert::kBondRec5, "pellin.dat", "pellin.idx", 34};

std::vector<mkbonds::Bond> make_bonds(int n) {
  static const char* kValues[] = {"25", "50", "75", "100", "200", "500", "1000", "5000", "10000"};
  std::mt19937_64 rng(77u + static_cast<unsigned>(n));
  std::vector<mkbonds::Bond> bonds;
  bonds.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%c%09u", static_cast<char>('A' + rng() % 26),
                  static_cast<unsigned>(rng() % 1000000000u));
    bonds.push_back({serial, kValues[rng() % 9], std::to_string(41 + rng() % 59),
                     std::to_string(1 + rng() % 12)});
  }
  return bonds;
}

// The directory holding the account of n bonds for v; made on first use.
const std::string& account(const Version& v, int n) {
  static std::map<std::pair<std::string, int>, std::string> made;
  auto [it, fresh] = made.try_emplace({v.name, n});
  if (fresh) {
    it->second = scratch_path(std::string(v.name) + "-" + std::to_string(n));
    std::filesystem::create_directories(it->second);
    std::string err;
    std::string dat = it->second + "/" + v.datafile, idx = it->second + "/" + v.indexfile;
    if (!mkbonds::write_bonds(make_bonds(n), *v.layout, dat.c_str(), idx.c_str(), err)) {
      std::fprintf(stderr, "mkbonds: %s\n", err.c_str());
      std::exit(1);
    }
  }
  return it->second;
}

void run(benchmark::State& state, const Version& v, int n) {
  const std::string& dir = account(v, n);
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  long bonds = 0;
  Syscalls moved;
  btree::IoCounters idx;
  for (auto _ : state) {
    const Syscalls s0 = syscalls();
    const btree::IoCounters i0 = btree::io_counters();
    const auto start = std::chrono::steady_clock::now();
    if (!convert::open_account(*v.layout, v.datafile, v.indexfile)) {
      state.SkipWithError("cannot open the account");
      break;
    }
    convert::reports(*v.layout);
    convert::closefiles();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const Syscalls s1 = syscalls();
    moved.pread += s1.pread - s0.pread;
    moved.pwrite += s1.pwrite - s0.pwrite;
    moved.read += s1.read - s0.read;
    moved.write += s1.write - s0.write;
    idx.reads += btree::io_counters().reads - i0.reads;
    idx.writes += btree::io_counters().writes - i0.writes;
    bonds += n;
  }
  const auto lines = static_cast<double>(std::filesystem::file_size("convert.asc")) / v.line_length;
  std::filesystem::current_path(home);

  state.SetItemsProcessed(bonds);
  const double per = bonds > 0 ? 1.0 / static_cast<double>(bonds) : 0;
  auto d = [](std::uint64_t x) { return static_cast<double>(x); };
  state.counters["idx_rd"] = d(idx.reads) * per;
  state.counters["idx_wr"] = d(idx.writes) * per;
  state.counters["preads"] = d(moved.pread) * per;
  state.counters["writes"] = d(moved.write + moved.pwrite) * per;
  state.counters["calls"] = d(moved.pread + moved.pwrite + moved.read + moved.write) * per;
  state.counters["lines/bond"] = n > 0 ? lines / n : 0;
}

void register_all() {
  for (const Version* v : {&kV7, &kV5}) {
    for (int n : {1000, 100000, 1000000}) {
      std::string name = std::string(v->name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), [v, n](benchmark::State& s) { run(s, *v, n); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
    }
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv, bench::register_all); }
