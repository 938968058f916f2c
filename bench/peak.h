// The memory a program of the project takes, run as the user runs it: the
// peaks the benchmarks of recover and mkbonds report.
#ifndef BENCH_PEAK_H
#define BENCH_PEAK_H

#include <string>
#include <vector>

namespace bench {

struct Peak {
  int status = -1;     // the exit status, -1 when it did not exit
  long rss_kib = -1;   // the system's peak resident size (the pages of mapped files too)
  long anon_kib = 0;   // the peak of its own memory (RssAnon, sampled every 2 ms)
};

// Runs program with args, standard input from input (null: /dev/null),
// its output thrown away.
Peak run_peak(const std::string& program, const std::vector<std::string>& args, const char* input = nullptr);

}  // namespace bench

#endif
