/*
 * Forks and executes the program, then alternates a non-blocking wait4 with a reading of the
 * child's RssAnon from /proc until the child is reaped, which yields its exit status and resident
 * peak.
 */
#include "bench/peak.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// The RssAnon of a running process in KiB, or -1.
long anon_kib(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "RssAnon: %ld", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

}  // namespace

Peak run_peak(const std::string& program, const std::vector<std::string>& args, const char* input) {
  // Built before the fork, so the child need not allocate; the pointers borrow from program and
  // args.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int in = input ? ::open(input, O_RDONLY) : null;
    // _exit leaves the stdio buffers and exit handlers inherited from the parent alone.
    if (null < 0 || in < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Peak p;
  if (pid < 0) return p;
  int status = 0;
  rusage ru{};
  for (;;) {
    const pid_t got = ::wait4(pid, &status, WNOHANG, &ru);
    if (got == pid) break;
    if (got < 0) return p;
    // A reading of -1 cannot lower the peak, which starts at 0.
    p.anon_kib = std::max(p.anon_kib, anon_kib(pid));
    ::usleep(2000);
  }
  if (WIFEXITED(status)) p.status = WEXITSTATUS(status);
  // Linux gives ru_maxrss in KiB.
  p.rss_kib = ru.ru_maxrss;
  return p;
}

}  // namespace bench
