// Both converters under a file-size limit, and writing to a full device:
// whichever of their files a full disk cuts short, the run ends with a
// clear line and status 1, the user's files and the previous convert.asc
// come out exactly as they went in, and no temporary file is left.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

class Fault : public ConvTest {
 protected:
  // 100 bonds: sort.dat 2400 bytes (2500 for v5), a scratch index of three
  // blocks (3078 bytes), convert.asc 3500 bytes (3400 for v5).
  std::vector<mkbonds::Bond> bonds() const {
    std::vector<mkbonds::Bond> v;
    for (int i = 0; i < 100; ++i)
      v.push_back({"S" + std::to_string(1000 + i), "100", std::to_string(50 + i % 30),
                   std::to_string(1 + i % 12)});
    return v;
  }

  // Runs program with the file-size limit; SIGXFSZ is ignored (and stays
  // so across exec), so a write past the limit comes back short.
  pty_harness::PipedRun run_limited(const char* program, long limit, const std::string& input,
                                    const std::vector<std::string>& keep) {
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string wrapper = path("limited.sh");
    std::ofstream(wrapper) << "#!/bin/sh\nexec prlimit --fsize=" << limit << ":" << limit << " " << program
                           << "\n";
    ::chmod(wrapper.c_str(), 0755);
    return run(wrapper, input, keep);
  }

  bool temporary_left() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(".bondconv-tmp.")) return true;
    return false;
  }
};

TEST_F(Fault, AFullDiskEndsTheRunWithAClearLineAndLeavesTheAccountAlone) {
  struct Case {
    const char* what;
    long limit;
    std::string out[2], err[2];  // by kPrograms
  } cases[] = {
      {"sort.dat", 1000,
       {"Cannot write sort.dat: File too large", "Cannot write psort.dat: File too large"},
       {"conv7: sort.dat: cannot write: File too large\n",
        "conv5: psort.dat: cannot write: File too large\n"}},
      {"scratch index", 2600,
       {"ERROR WHILE WRITING FILE - Record Number 2054", "ERROR WHILE WRITING FILE - Record Number 2054"},
       {"conv7: sort.idx: cannot write the index: File too large\n",
        "conv5: psort.idx: cannot write the index: File too large\n"}},
      {"convert.asc", 3200,
       {"Cannot write convert.asc: File too large", "Cannot write convert.asc: File too large"},
       {"conv7: convert.asc: cannot write: File too large\n",
        "conv5: convert.asc: cannot write: File too large\n"}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < std::size(kPrograms); ++i) {
      const Program& p = kPrograms[i];
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      write("convert.asc", "older result\r\n");
      make_account(p, bonds());
      auto r = run_limited(p.path, c.limit, p.answers, {p.dat, p.idx, "convert.asc"});
      EXPECT_EQ(r.status.code, 1);
      EXPECT_NE(r.out.find(c.out[i]), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("KAVLOAD"), std::string::npos);
      EXPECT_EQ(r.err, c.err[i]);
      EXPECT_FALSE(temporary_left());
    }
  }
}

// -o - onto a full device, in every format: the lines cannot be written,
// so the run ends with status 1 and a line naming standard output, never
// the summary of a run that worked, and the folder is left as it was.
TEST_F(Fault, AFullStandardOutputEndsTheRunWithStatus1) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* format : {"asc", "csv", "json"}) {
    for (const Program& p : kPrograms) {
      SCOPED_TRACE(std::string(p.name) + " --format " + format);
      write("convert.asc", "older result\r\n");
      make_account(p, bonds());
      const std::string wrapper = path("to-full.sh");
      std::ofstream(wrapper) << "#!/bin/sh\nexec " << p.path << " --format " << format << " -o - "
                             << p.operand << " >/dev/full\n";
      ::chmod(wrapper.c_str(), 0755);
      auto r = run(wrapper, "", {p.dat, p.idx, "convert.asc"});
      EXPECT_EQ(r.status.code, 1);
      EXPECT_NE(r.err.find(std::string(p.name) + ": standard output: cannot write: No space left on device\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("written to"), std::string::npos) << r.err;
      EXPECT_FALSE(temporary_left());
    }
  }
}

}  // namespace
}  // namespace convtest
