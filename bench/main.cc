#include "bench/main.h"

#include <benchmark/benchmark.h>

#include "platform/file.h"

namespace bench {

int run_benchmarks(int argc, char** argv, void (*register_all)()) {
  platform::install_fault_handlers();  // as the programs do: files are mapped
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
