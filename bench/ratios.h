// Ratios between engines measured in the same run: each engine's row
// records its time per item under (workload, size); the row registered
// last for a (workload, size) reads the others' and reports how many
// times faster it is.
#ifndef BENCH_RATIOS_H
#define BENCH_RATIOS_H

#include <string>

#include <benchmark/benchmark.h>

namespace bench {

void record_time(const std::string& workload, long n, const std::string& engine, double ns_per_item);
// Sets counter `counter` to other's time per item over ours (above 1:
// ours is faster); leaves it out when other has not run in this process.
void set_ratio(benchmark::State& state, const char* counter, const std::string& workload, long n,
               const std::string& other, double ours_ns_per_item);

}  // namespace bench

#endif
