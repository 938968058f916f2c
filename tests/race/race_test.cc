// Another process racing on the folder: at an inotify event on a scratch,
// temporary or result name, race_swapper puts a symbolic link to a file
// outside the folder in that name's place, both processes pinned to one
// CPU so the swap lands while the program is between two steps.  Over
// many runs at different events, for every program that writes in a
// folder: no file outside the folder is ever touched, no result is a
// link, and an exit status 0 always comes with the right result.
//
// RACE_RUNS sets the runs per program (default 200), RACE_SEED the moments
// chosen; RACE_BIN_DIR runs
// the programs of another build (to measure before a change).
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string program(const char* built, const char* name) {
  const char* other = std::getenv("RACE_BIN_DIR");
  return other ? std::string(other) + "/" + name : built;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The CPU both processes run on.
int one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) return c;
  return 0;
}

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Starts argv in dir pinned to cpu, input on standard input, both output
// streams into out; the process id.
pid_t start(const Strings& argv, const std::string& dir, const std::string& input_file,
            const std::string& out, int cpu, int* ready_fd = nullptr) {
  int ready[2] = {-1, -1};
  if (ready_fd && ::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    pin(cpu);
    if (::chdir(dir.c_str()) != 0) std::_Exit(125);
    int in = ::open(input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 2) < 0) std::_Exit(125);
    if (::dup2(ready_fd ? ready[1] : o, 1) < 0) std::_Exit(125);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(126);
  }
  if (ready_fd) {
    ::close(ready[1]);
    *ready_fd = ready[0];
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One program as a race sees it.
struct Case {
  const char* name;
  Strings argv;            // relative names, run in the folder
  Strings fixture;         // files the folder starts with (from the template)
  std::string input;       // standard input
  Strings results;         // names the program makes or replaces
  Strings watched;         // names the swapper may take
};

struct Counts {
  int runs = 0, outside_touched = 0, result_links = 0, wrong_success = 0, stopped = 0;
};

class Race : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bondconv-race-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    fs::create_directory(base_ / "outside");
    fs::create_directory(base_ / "template");
    victim_ = base_ / "outside" / "victim";
    victim_bytes_ = std::string(3000, 'V') + "\r\n";
    spill(victim_, victim_bytes_);
    make_template();
  }
  void TearDown() override { fs::remove_all(base_); }

  // The accounts every case starts from, made once by the programs.
  void make_template() {
    const fs::path t = base_ / "template";
    std::string csv7, csv5;
    for (int i = 0; i < 300; ++i) {
      csv7 += "R" + std::to_string(100000 + i) + "," + std::to_string(25 + i % 7 * 25) + "," +
              std::to_string(40 + i % 50) + "," + std::to_string(1 + i % 12) + "\n";
      csv5 += "P" + std::to_string(100000 + i) + ",50," + std::to_string(60 + i % 30) + ",6\n";
    }
    spill(t / "bonds7.csv", csv7);
    spill(t / "bonds5.csv", csv5);
    ASSERT_EQ(run_plain({mkbonds_, "v7", "ROBIN"}, t, t / "bonds7.csv"), 0);
    ASSERT_EQ(run_plain({mkbonds_, "v5"}, t, t / "bonds5.csv"), 0);
    ASSERT_EQ(run_plain({bptool_, "dump", "ROBIN.idx"}, t, "", t / "ROBIN.dump"), 0);
  }

  int run_plain(const Strings& argv, const fs::path& dir, const fs::path& input,
                const fs::path& out = "/dev/null") {
    return wait_for(start(argv, dir, input, out, one_cpu()));
  }

  // A fresh folder holding the case's fixture.
  fs::path folder(const Case& c, const std::string& name) {
    const fs::path d = base_ / name;
    fs::remove_all(d);
    fs::create_directory(d);
    for (const std::string& f : c.fixture) fs::copy_file(base_ / "template" / f, d / f);
    return d;
  }

  Strings argv_of(const Case& c) {
    Strings a = c.argv;
    a[0] = a[0] == "conv7" ? conv7_ : a[0] == "conv5" ? conv5_ : a[0] == "bptool" ? bptool_ : mkbonds_;
    return a;
  }

  std::string input_file(const Case& c) {
    if (c.input.empty()) return "";
    const fs::path p = base_ / "input";
    spill(p, c.input);
    return p;
  }

  Counts race(const Case& c, int runs) {
    // What a run with no one racing gives.
    const fs::path clean = folder(c, "clean");
    const int cpu = one_cpu();
    EXPECT_EQ(wait_for(start(argv_of(c), clean, input_file(c), base_ / "clean.err", cpu)), 0)
        << c.name << ": " << slurp(base_ / "clean.err");
    std::map<std::string, std::string> want;
    for (const std::string& r : c.results) want[r] = slurp(clean / r);

    static constexpr const char* kEvents[] = {"create", "open", "modify", "close_write", "close_nowrite"};
    const char* seed = std::getenv("RACE_SEED");
    std::mt19937 pick(seed ? static_cast<unsigned>(std::atoi(seed)) : 12345u);
    Counts n;
    std::string example;
    for (int i = 0; i < runs; ++i) {
      const fs::path d = folder(c, "run");
      Strings sw{swapper_, d, victim_, kEvents[pick() % 5], std::to_string(pick() % 4)};
      sw.insert(sw.end(), c.watched.begin(), c.watched.end());
      int ready = -1;
      pid_t s = start(sw, base_, "", base_ / "swapper.err", cpu, &ready);
      char byte;
      EXPECT_EQ(::read(ready, &byte, 1), 1) << slurp(base_ / "swapper.err");
      ::close(ready);
      const int status = wait_for(start(argv_of(c), d, input_file(c), base_ / "run.err", cpu));
      ::kill(s, SIGKILL);
      wait_for(s);
      ++n.runs;
      const bool touched = slurp(victim_) != victim_bytes_ || fs::is_symlink(victim_) ||
                           std::distance(fs::directory_iterator(base_ / "outside"), fs::directory_iterator()) != 1;
      bool link = false, wrong = false;
      for (const std::string& r : c.results) {
        link = link || fs::is_symlink(fs::symlink_status(d / r));
        if (status == 0) wrong = wrong || !fs::is_regular_file(fs::symlink_status(d / r)) || slurp(d / r) != want[r];
      }
      n.outside_touched += touched;
      n.result_links += link;
      n.wrong_success += wrong;
      n.stopped += status != 0;
      if ((touched || link || wrong) && example.empty())
        example = "run " + std::to_string(i) + " (" + sw[3] + " " + sw[4] + "), exit " + std::to_string(status) +
                  ": " + slurp(base_ / "run.err");
      if (touched) spill(victim_, victim_bytes_);
      for (const auto& e : fs::directory_iterator(base_ / "outside"))
        if (e.path() != victim_) fs::remove_all(e.path());
    }
    std::printf("race %-16s %d runs: %d outside files touched, %d results that are links, %d wrong results with "
                "exit 0 (%d stopped with a message)\n",
                c.name, n.runs, n.outside_touched, n.result_links, n.wrong_success, n.stopped);
    if (!example.empty()) std::printf("  first: %s\n", example.c_str());
    return n;
  }

  fs::path base_, victim_;
  std::string victim_bytes_;
  const std::string conv7_ = program(CONV7_PATH, "conv7"), conv5_ = program(CONV5_PATH, "conv5"),
                    bptool_ = program(BPTOOL_PATH, "bptool"), mkbonds_ = program(MKBONDS_PATH, "mkbonds"),
                    swapper_ = SWAPPER_PATH;
};

int runs_per_program() {
  const char* s = std::getenv("RACE_RUNS");
  return s ? std::atoi(s) : 200;
}

TEST_F(Race, NoProgramFollowsALinkSwappedIn) {
  const std::string tmp = ".bondconv-tmp.*";
  const Case cases[] = {
      // The account's own files too: the index is checked on the
      // descriptor it is read through, not found again by name.
      {"conv7", {"conv7", "ROBIN"}, {"ROBIN.dat", "ROBIN.idx"}, "", {"convert.asc"},
       {"sort.dat", "sort.idx", tmp, "ROBIN.idx", "ROBIN.dat"}},
      {"conv5", {"conv5", "--batch"}, {"pellin.dat", "pellin.idx"}, "", {"convert.asc"},
       {"psort.dat", "psort.idx", tmp, "pellin.idx", "pellin.dat"}},
      {"bptool load", {"bptool", "load", "ROBIN.idx"}, {"ROBIN.idx", "ROBIN.dump"}, "", {"ROBIN.idx"}, {tmp}},
      {"bptool recover", {"bptool", "recover", "ROBIN.idx", "-o", "NEW.idx", "--v7", "--data", "ROBIN.dat"},
       {"ROBIN.dat", "ROBIN.idx"}, "", {"NEW.idx"}, {tmp}},
      {"mkbonds", {"mkbonds", "v7", "NEW"}, {}, "", {"NEW.dat", "NEW.idx"}, {tmp}},
      {"mkbonds --force", {"mkbonds", "--force", "v7", "ROBIN"}, {"ROBIN.dat", "ROBIN.idx"}, "",
       {"ROBIN.dat", "ROBIN.idx"}, {tmp}},
      // The shell works on a copy of its index and publishes it whole (a
      // link at the index's own name is refused: tests/tools/shell_test).
      {"bptool shell", {"bptool", "shell", "--create", "NEW.idx"}, {}, "", {"NEW.idx", "S.idx"}, {tmp}},
      {"bptool shell FILE", {"bptool", "shell", "ROBIN.idx"}, {"ROBIN.idx"}, "", {"ROBIN.idx"}, {tmp}},
  };
  const std::string dump = slurp(base_ / "template" / "ROBIN.dump");
  const std::string csv = slurp(base_ / "template" / "bonds7.csv");
  for (Case c : cases) {
    if (c.argv[0] == "bptool" && c.argv[1] == "load") c.input = dump;
    if (c.argv[0] == "mkbonds") c.input = csv;
    if (c.argv[1] == "shell") c.input = "add K1 0\nadd K2 24\nadd K3 48\nuse 1\nmake S.idx 0\nadd K 0\n";
    const Counts n = race(c, runs_per_program());
    EXPECT_EQ(n.outside_touched, 0) << c.name;
    EXPECT_EQ(n.result_links, 0) << c.name;
    EXPECT_EQ(n.wrong_success, 0) << c.name;
  }
}

// mkbonds --force killed at each rename and removal it makes in the
// folder (the test watches and kills, on the program's CPU): the folder
// then holds the old pair, the new pair, or a cut pair that the next
// program in the folder makes whole (old or new) before it reads; never a
// mixed pair that converts, and the old index is never lost.
TEST_F(Race, APairReplacedAsAPairWhateverMomentAKillComes) {
  const fs::path t = base_ / "template";
  const Case c{"mkbonds --force", {"mkbonds", "--force", "v7", "ROBIN"}, {"ROBIN.dat", "ROBIN.idx"}, "", {}, {}};
  // The new pair: 400 bonds where the old one has 300, so that the old
  // index beside the new data file names only records that are there: a
  // mixed pair would convert, with exit 0, the wrong bonds.
  std::string csv;
  for (int i = 0; i < 400; ++i) csv += "N" + std::to_string(i) + ",50,90," + std::to_string(1 + i % 12) + "\n";
  const fs::path input = base_ / "new.csv";
  spill(input, csv);
  const fs::path clean = folder(c, "clean");
  ASSERT_EQ(run_plain(argv_of(c), clean, input), 0);
  const std::string old_dat = slurp(t / "ROBIN.dat"), old_idx = slurp(t / "ROBIN.idx");
  const std::string new_dat = slurp(clean / "ROBIN.dat"), new_idx = slurp(clean / "ROBIN.idx");
  const int cpu = one_cpu();
  cpu_set_t mine;
  ::sched_getaffinity(0, sizeof mine, &mine);
  pin(cpu);
  int old_pair = 0, new_pair = 0, mended = 0, refused = 0, mixed = 0;
  for (int k = 0; k < 8; ++k) {
    for (int run = 0; run < 5; ++run) {
      const fs::path d = folder(c, "run");
      int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(::inotify_add_watch(in, d.c_str(), IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE), 0);
      const pid_t pid = start(argv_of(c), d, input, base_ / "run.err", cpu);
      // Kill at the k-th event, or let it end when it makes fewer.
      int seen = 0, status = 0;
      alignas(struct inotify_event) char buf[4096];
      while (::waitpid(pid, &status, WNOHANG) == 0) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n > 0) {
          for (char* p = buf; p < buf + n; p += sizeof(struct inotify_event) + reinterpret_cast<struct inotify_event*>(p)->len)
            if (seen++ == k) ::kill(pid, SIGKILL);
        } else {
          sched_yield();
        }
      }
      ::close(in);
      auto pair_now = [&] {
        const std::string dat = fs::exists(d / "ROBIN.dat") ? slurp(d / "ROBIN.dat") : "",
                          idx = fs::exists(d / "ROBIN.idx") ? slurp(d / "ROBIN.idx") : "";
        return dat == old_dat && idx == old_idx ? 1 : dat == new_dat && idx == new_idx ? 2 : 0;
      };
      if (const int p = pair_now(); p == 1) {
        ++old_pair;
      } else if (p == 2) {
        ++new_pair;
      } else {
        // A cut pair: the next program to take the folder's lock makes it
        // whole (the old pair back, or the new one) before it reads.
        const int conv = run_plain({conv7_, "ROBIN"}, d, "");
        const int mended_to = pair_now();
        EXPECT_NE(mended_to, 0) << "kill at event " << k << ": conv7 exit " << conv;
        EXPECT_EQ(conv, 0) << "kill at event " << k;
        ++(mended_to != 0 ? mended : conv == 0 ? mixed : refused);
        for (const auto& e : fs::directory_iterator(d))
          EXPECT_FALSE(e.path().filename().string().starts_with(".bondconv-old.")) << e.path();
      }
    }
  }
  ::sched_setaffinity(0, sizeof mine, &mine);
  std::printf("pair kills: %d old pair, %d new pair, %d cut and made whole by the next run, %d left refused by conv7, "
              "%d mixed pairs converted\n",
              old_pair, new_pair, mended, refused, mixed);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(refused, 0);
  EXPECT_GT(mended, 0);  // the moments between the renames were hit
}

}  // namespace

namespace {

// argv run in dir with a pipe on its standard input: the script is written
// by a thread of its own while the program runs, and the pipe is kept open
// after it, as a terminal stays; both output streams go into out (or
// standard output to out_to).
struct Piped {
  pid_t pid = -1;
  int input = -1;
  std::thread writer;
  // The status; the pipe closed first when close_input.
  int wait(bool close_input) {
    if (close_input) {
      writer.join();
      ::close(input);
    }
    const int status = wait_for(pid);
    if (!close_input) {
      writer.join();
      ::close(input);
    }
    return status;
  }
};

void start_piped(Piped* r, const Strings& argv, const fs::path& dir, const std::string& script, const fs::path& out,
                 const char* out_to = nullptr) {
  int p[2];
  if (::pipe(p) != 0) return;
  ::signal(SIGPIPE, SIG_IGN);  // the program may end before it read everything
  r->pid = ::fork();
  if (r->pid == 0) {
    if (::chdir(dir.c_str()) != 0) std::_Exit(125);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int so = out_to ? ::open(out_to, O_WRONLY) : o;
    if (o < 0 || so < 0 || ::dup2(p[0], 0) < 0 || ::dup2(so, 1) < 0 || ::dup2(o, 2) < 0) std::_Exit(125);
    ::close(p[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(126);
  }
  ::close(p[0]);
  r->input = p[1];
  r->writer = std::thread([fd = p[1], script] {
    for (std::size_t done = 0; done < script.size();) {
      const ssize_t n = ::write(fd, script.data() + done, script.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  });
}

std::string adds(const char* prefix, int from, int to) {
  std::string s;
  char line[64];
  for (int i = from; i < to; ++i) {
    std::snprintf(line, sizeof line, "add %s%07d %d\n", prefix, i, i * 24);
    s += line;
  }
  return s;
}

}  // namespace

// bptool shell ended by anything but a publish point (SIGKILL, SIGTERM, a
// closed terminal's SIGHUP, Ctrl-C's SIGINT at random moments, a mistyped
// command, a result that cannot be written): the index given is as it was
// opened or as at its last flush, whole, never anything else; a new index
// (--create) is not there or is whole.  SHELL_KILL_RUNS sets the runs per
// signal (default 8).
TEST_F(Race, TheShellLeavesItsIndexAsAtItsLastPublishWhateverEndsIt) {
  const fs::path d = base_ / "shell";
  fs::create_directory(d);
  std::string dump = "#bptool-dump 1 nodup\n";
  for (int i = 0; i < 20000; ++i) dump += std::to_string(i * 24) + "\tK" + std::to_string(1000000 + i) + "\n";
  spill(base_ / "A.dump", dump);
  ASSERT_EQ(run_plain({bptool_, "load", "A.idx"}, d, base_ / "A.dump"), 0);
  const std::string original = slurp(d / "A.idx");
  const std::string first = adds("ZZ", 0, 1500), second = adds("ZZ", 1500, 3000);
  // The dump of A.idx after a script run to its end from the original.
  auto dump_after = [&](const std::string& script) {
    spill(d / "A.idx", original);
    spill(base_ / "script", script);
    EXPECT_EQ(run_plain({bptool_, "shell", "A.idx"}, d, base_ / "script"), 0);
    EXPECT_EQ(run_plain({bptool_, "dump", "A.idx"}, d, "", base_ / "dump.out"), 0);
    return slurp(base_ / "dump.out");
  };
  const std::string as_opened = dump_after(""), as_flushed = dump_after(first), all = dump_after(first + second);
  // What the index is now: 0 as opened, 1 as at the flush, 2 with every
  // add, -1 anything else (damaged, or not the dump of a state).
  auto state = [&]() {
    if (run_plain({bptool_, "check", "A.idx"}, d, "") != 0) return -1;
    run_plain({bptool_, "dump", "A.idx"}, d, "", base_ / "dump.out");
    const std::string now = slurp(base_ / "dump.out");
    return now == as_opened ? 0 : now == as_flushed ? 1 : now == all ? 2 : -1;
  };
  // Ended by the script or its output: each row's one right state.
  const struct {
    const char* why;
    std::string script;
    const char* out_to;
    int want;
  } ends[] = {
      {"a mistyped open, then quit", first + "flush\n" + second + "use 1\nopen tpyo.idx 1\nquit\n", nullptr, 2},
      {"a mistyped command, then the end of input", first + "flush\n" + second + "opne A.idx 0\n", nullptr, 2},
      {"a result that cannot be written", first + "flush\n" + second, "/dev/full", 0},
  };
  int wrong = 0;
  for (const auto& e : ends) {
    spill(d / "A.idx", original);
    Piped run;
    start_piped(&run, {bptool_, "shell", "A.idx"}, d, e.script, base_ / "run.err", e.out_to);
    run.wait(true);
    const int s = state();
    EXPECT_EQ(s, e.want) << e.why << ": " << slurp(base_ / "run.err");
    wrong += s != e.want;
  }
  // Ctrl-C, SIGTERM or a closed terminal while the shell waits for a line:
  // it says what it leaves.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    spill(d / "A.idx", original);
    Piped run;
    start_piped(&run, {bptool_, "shell", "A.idx"}, d, "add Z1 0\n", base_ / "run.err");
    for (int i = 0; i < 2000 && slurp(base_ / "run.err") != "1\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(run.pid, sig);
    run.wait(false);
    EXPECT_EQ(slurp(base_ / "run.err"),
              "1\nbptool: A.idx: left as it was when last flushed or opened; the changes since are in no file\n")
        << "signal " << sig;
    EXPECT_EQ(state(), 0) << "signal " << sig;
  }
  // The time a whole run takes, to kill anywhere in it and after.
  spill(d / "A.idx", original);
  const auto t0 = std::chrono::steady_clock::now();
  {
    Piped run;
    start_piped(&run, {bptool_, "shell", "A.idx"}, d, first + "flush\n" + second, base_ / "run.err");
    run.wait(true);
  }
  const long span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  const char* runs_word = std::getenv("SHELL_KILL_RUNS");
  const int runs = runs_word ? std::atoi(runs_word) : 8;
  std::mt19937 rng(36);
  int runs_done = 0, kept = 0, flushed = 0, damaged = 0;
  for (int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
    for (int i = 0; i < runs; ++i) {
      spill(d / "A.idx", original);
      Piped run;
      start_piped(&run, {bptool_, "shell", "A.idx"}, d, first + "flush\n" + second, base_ / "run.err");
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<long>(0, span_us + span_us / 4)(rng)));
      ::kill(run.pid, sig);
      run.wait(false);
      const int s = state();
      ++runs_done;
      kept += s == 0;
      flushed += s == 1;
      damaged += s != 0 && s != 1;
      EXPECT_TRUE(s == 0 || s == 1) << "signal " << sig << ", run " << i << ": state " << s;
    }
  }
  // A new index: not there, or whole as at its flush.
  const std::string big_first = adds("N", 0, 30000), big_second = adds("N", 30000, 60000);
  const auto t1 = std::chrono::steady_clock::now();
  {
    Piped run;
    start_piped(&run, {bptool_, "shell", "--create", "S.idx"}, d, big_first + "flush\n" + big_second, base_ / "run.err");
    run.wait(true);
  }
  const long create_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t1).count();
  int absent = 0, whole = 0, broken = 0;
  for (int i = 0; i < runs; ++i) {
    fs::remove(d / "S.idx");
    Piped run;
    start_piped(&run, {bptool_, "shell", "--create", "S.idx"}, d, big_first + "flush\n" + big_second, base_ / "run.err");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, create_us)(rng)));
    ::kill(run.pid, SIGTERM);
    run.wait(false);
    if (!fs::exists(d / "S.idx")) {
      ++absent;
      continue;
    }
    run_plain({bptool_, "dump", "S.idx"}, d, "", base_ / "dump.out");
    const std::string now = slurp(base_ / "dump.out");
    const bool ok = run_plain({bptool_, "check", "S.idx"}, d, "") == 0 &&
                    std::count(now.begin(), now.end(), '\n') == 30001;
    ++(ok ? whole : broken);
    EXPECT_TRUE(ok) << "run " << i;
  }
  std::printf("shell ends: %zu scripted, %d wrong; shell kills: %d runs, %d as opened, %d as at the flush, %d damaged "
              "or other; --create killed: %d runs, %d not there, %d whole, %d damaged\n",
              std::size(ends), wrong, runs_done, kept, flushed, damaged, runs, absent, whole, broken);
}
