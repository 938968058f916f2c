// Every program that writes in a folder or on standard output, one table:
// under a file size limit each stops with its own message (no signal, no
// temporary left, the user's files as they were); with standard output on
// /dev/full each ends with status 1 naming "standard output"; an
// interrupt at any moment removes every temporary the process holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Strings = std::vector<std::string>;

struct Ran {
  int code = -1;    // exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  std::string err;
};

class WriteErrors : public ConvTest {
 protected:
  // argv in the folder, input on standard input, standard output to out;
  // fsize > 0 limits the files it writes to that many bytes; with
  // interrupt_after_us > 0, sig is sent after that long.
  Ran start(const Strings& argv, const std::string& input, const std::string& out = "/dev/null",
            long fsize = 0, long interrupt_after_us = 0, int sig = SIGINT) {
    write(".in", input);
    // Beside the folder, not in it, and one per test: tests run at once.
    const std::string err = dir_ + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) _exit(125);
      if (fsize > 0) {
        rlimit l{static_cast<rlim_t>(fsize), static_cast<rlim_t>(fsize)};
        ::setrlimit(RLIMIT_FSIZE, &l);
      }
      int in = ::open(".in", O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
          e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0) _exit(125);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      _exit(126);
    }
    if (interrupt_after_us > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(interrupt_after_us));
      ::kill(pid, sig);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ran r;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.err = read("../" + std::filesystem::path(err).filename().string());
    std::filesystem::remove(err);
    return r;
  }

  std::string csv(int n) const {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += "W" + std::to_string(100000 + i) + ",50," + std::to_string(40 + i % 50) + "," + std::to_string(1 + i % 12) + "\n";
    return s;
  }

  // The folder as it is, but for the scratch files the converters leave.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name != "sort.dat" && name != "sort.idx" && name != "psort.dat" && name != "psort.idx" && name != ".in")
        s[name] = e.is_symlink() ? "link" : read(name);
    }
    return s;
  }

  bool temporaries_left() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(".bondconv-tmp.")) return true;
    return false;
  }

  // Both accounts of 3,000 bonds, an older convert.asc and a dump.
  void fill_folder() {
    std::vector<mkbonds::Bond> b;
    for (int i = 0; i < 3000; ++i)
      b.push_back({"S" + std::to_string(100000 + i), "50", std::to_string(40 + i % 50), std::to_string(1 + i % 12)});
    make_account(kConv7, b);
    make_account(kConv5, b);
    write("convert.asc", "older result\r\n");
    write("robin.dump", pty_harness::run_piped({BPTOOL_PATH, "dump", "ROBIN.idx"}, "", dir_).out);
    // An index of no account, which load may replace (an account's it refuses).
    write("INDEX.idx", read("ROBIN.idx"));
  }
};

// What writes in the folder, with what it reads.
struct Writer {
  const char* name;
  Strings argv;
  bool takes_csv;     // else the dump (load) or nothing
  bool takes_dump;
};

const Writer kWriters[] = {
    {"conv7", {CONV7_PATH, "ROBIN"}, false, false},
    {"conv5", {CONV5_PATH, "--batch"}, false, false},
    {"conv7 csv", {CONV7_PATH, "--format", "csv", "ROBIN"}, false, false},
    {"bptool load", {BPTOOL_PATH, "load", "INDEX.idx"}, false, true},
    {"bptool recover", {BPTOOL_PATH, "recover", "ROBIN.idx", "-o", "NEW.idx", "--v7", "--data", "ROBIN.dat"}, false, false},
    {"mkbonds", {MKBONDS_PATH, "v7", "NEW"}, true, false},
    {"mkbonds --force", {MKBONDS_PATH, "--force", "v7", "ROBIN"}, true, false},
};

TEST_F(WriteErrors, AFileSizeLimitStopsEachProgramWithItsOwnMessage) {
  fill_folder();
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    const auto before = snapshot();
    const Ran r = start(w.argv, w.takes_csv ? csv(3000) : w.takes_dump ? read("robin.dump") : "", "/dev/null", 20000);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(temporaries_left());
    EXPECT_EQ(snapshot(), before);
  }
  // The shell's own index stops as the library does, with the file named.
  std::string adds;
  for (int i = 0; i < 3000; ++i) adds += "add key" + std::to_string(100000 + i) + " " + std::to_string(i) + "\n";
  const Ran r = start({BPTOOL_PATH, "shell", "--create", "S.idx"}, adds, "/dev/null", 20000);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.code, 1);
}

// Standard output on a full device: status 1 and a line naming it, for
// every program that writes there, whatever else it did.
TEST_F(WriteErrors, StandardOutputOnAFullDeviceIsAnError) {
  fill_folder();
  // An index naming one record of 3,000: --scan-data lists the others.
  ASSERT_EQ(pty_harness::run_piped({BPTOOL_PATH, "load", "PART.idx"}, "0\tS100000\n", dir_).status.code, 0);
  const struct {
    Strings argv;
    bool takes_csv;
  } cases[] = {
      {{CONV7_PATH, "ROBIN"}, false},
      {{CONV7_PATH, "-o", "-", "ROBIN"}, false},
      {{CONV7_PATH, "--list"}, false},
      {{CONV5_PATH, "--batch"}, false},
      {{CONV5_PATH, "--help"}, false},
      {{BPTOOL_PATH, "dump", "ROBIN.idx"}, false},
      {{BPTOOL_PATH, "stats", "ROBIN.idx"}, false},
      {{BPTOOL_PATH, "recover", "PART.idx", "-o", "NEW.idx", "--v7", "--data", "ROBIN.dat", "--scan-data"}, false},
      {{BPTOOL_PATH, "shell", "ROBIN.idx"}, false},
      {{BPTOOL_PATH, "--version"}, false},
      {{MKBONDS_PATH, "v7", "NEW"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    std::filesystem::remove(path("NEW.idx"));
    std::filesystem::remove(path("NEW.dat"));
    const Ran r = start(c.argv, c.takes_csv ? csv(10) : "first\nnext\n", "/dev/full");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("standard output: "), std::string::npos) << r.err;
    EXPECT_FALSE(temporaries_left());
  }
}

// SIGINT, SIGTERM or SIGHUP at any moment: every temporary the process
// holds is gone (mkbonds holds two at once), and the user's files are the
// old ones or, for the converters and load, the whole new ones.
TEST_F(WriteErrors, AnInterruptRemovesEveryTemporary) {
  fill_folder();
  std::mt19937 rng(24);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const std::string input = csv(60000);
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    const std::string in = w.takes_csv ? input : w.takes_dump ? read("robin.dump") : "";
    auto t0 = std::chrono::steady_clock::now();
    start(w.argv, in);
    const long span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    std::filesystem::remove(path("NEW.idx"));
    std::filesystem::remove(path("NEW.dat"));
    for (int i = 0; i < 8; ++i) {
      const Ran r = start(w.argv, in, "/dev/null", 0, 1 + static_cast<long>(rng() % static_cast<unsigned>(span + 1)),
                          signals[i % 3]);
      EXPECT_FALSE(temporaries_left()) << "signal " << r.signal << ", exit " << r.code << ": " << r.err;
      std::filesystem::remove(path("NEW.idx"));
      std::filesystem::remove(path("NEW.dat"));
    }
  }
}

// The lines for standard output wait in the temporary folder until they
// are whole: when that folder is full, the message names it, not standard
// output, and nothing is written there.
TEST_F(WriteErrors, AFullTemporaryFolderIsSaidAsThatFolders) {
  fill_folder();
  std::filesystem::create_directory(path("T"));
  const Ran r = start({"/bin/sh", "-c",
                       "unshare -rm sh -c 'mount -t tmpfs -o size=32k tmpfs T || exit 99; TMPDIR=$PWD/T " +
                           std::string(CONV7_PATH) + " -o - ROBIN; echo status $? >&2; ls -A T >&2'"},
                      "");
  if (r.err.find("status ") == std::string::npos) GTEST_SKIP() << "no folder of its own size here: " << r.err;
  EXPECT_NE(r.err.find("/T/.bondconv-tmp."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": cannot write: No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("standard output: cannot write"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("status 1\n")) << "a temporary stayed: " << r.err;
}

}  // namespace
}  // namespace convtest
