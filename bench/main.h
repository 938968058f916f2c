// The main function both benchmark programs share: Google Benchmark's, with
// the program's benchmarks registered first (their sizes are chosen at run
// time, so they are registered by a function rather than by macros).
#ifndef BENCH_MAIN_H
#define BENCH_MAIN_H

namespace bench {

int run_benchmarks(int argc, char** argv, void (*register_all)());

}  // namespace bench

#endif
