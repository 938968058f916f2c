/*
 * Keeps the latest time per item for each workload, size and engine in one process-wide map, from
 * which ratios are computed.
 */
#include "bench/ratios.h"

#include <map>
#include <tuple>

namespace bench {
namespace {

std::map<std::tuple<std::string, long, std::string>, double>& times() {
  static std::map<std::tuple<std::string, long, std::string>, double> t;
  return t;
}

}  // namespace

void record_time(const std::string& workload, long n, const std::string& engine, double ns_per_item) {
  times()[{workload, n, engine}] = ns_per_item;
}

void set_ratio(benchmark::State& state, const char* counter, const std::string& workload, long n,
               const std::string& other, double ours_ns_per_item) {
  auto it = times().find({workload, n, other});
  // The second test also prevents a division by zero.
  if (it == times().end() || ours_ns_per_item <= 0) return;
  // 300 ns stored against 100 ns of ours gives 3.
  state.counters[counter] = it->second / ours_ns_per_item;
}

}  // namespace bench
