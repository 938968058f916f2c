// The peak memory of mkbonds making an account from a large CSV file: 1,000
// to 1,000,000 bonds, and one line of 100 MB (refused by its length).  Each
// iteration runs the built program as the user does; anon_MiB is its own
// memory (heap and stacks), peak_MiB the system's peak resident size (the
// pages of the index it maps too).  The goal is a bound: its own memory
// stays the same however many bonds come (a few MB), never growing with
// the input.
//
//   build/bench/mkbonds_bench [--benchmark_filter=...]
//   MKBONDS=/path/to/other/mkbonds build/bench/mkbonds_bench   # another build
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/main.h"
#include "bench/peak.h"
#include "bench/scratch.h"

namespace bench {
namespace {

const char* mkbonds_path() {
  const char* p = std::getenv("MKBONDS");
  return p && *p ? p : MKBONDS_PATH;
}

// A CSV file of n bonds (n 0: one line of 100 MB).
std::string csv(long n) {
  const std::string path = scratch_path("bonds-" + std::to_string(n) + ".csv");
  if (std::filesystem::exists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (n == 0) {
    const std::string chunk(1 << 20, 'S');
    for (int i = 0; i < 100; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fputs(",50,90,1\n", f);
  }
  for (long i = 0; i < n; ++i) std::fprintf(f, "S%09ld,%ld,%02ld,%ld\n", i, 25 + i % 7 * 25, 40 + i % 50, 1 + i % 12);
  std::fclose(f);
  return path;
}

void make_account(benchmark::State& state) {
  const long n = state.range(0);
  const std::string input = csv(n), name = scratch_path("MK");
  Peak peak;
  for (auto _ : state) {
    std::filesystem::remove(name + ".dat");
    std::filesystem::remove(name + ".idx");
    const Peak p = run_peak(mkbonds_path(), {"v7", name}, input.c_str());
    if (p.status != (n == 0 ? 1 : 0)) {
      state.SkipWithError("mkbonds did not end as it should");
      return;
    }
    peak.rss_kib = std::max(peak.rss_kib, p.rss_kib);
    peak.anon_kib = std::max(peak.anon_kib, p.anon_kib);
  }
  std::filesystem::remove(name + ".dat");
  std::filesystem::remove(name + ".idx");
  state.counters["peak_MiB"] = static_cast<double>(peak.rss_kib) / 1024;
  state.counters["anon_MiB"] = static_cast<double>(peak.anon_kib) / 1024;
}

void register_all() {
  for (long n : {1000L, 100000L, 1000000L, 0L})
    benchmark::RegisterBenchmark("mkbonds", make_account)
        ->Arg(n)
        ->ArgName("bonds")
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv, bench::register_all); }
