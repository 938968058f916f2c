// The library's stop: the exact line on standard output and exit status 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "tests/btree/util.h"

using namespace btree;
using namespace testutil;

namespace {

class Stop : public ScratchDir {};

std::string line(const char* text, long n) {
  return std::string("\n  ") + text + " - Record Number " + std::to_string(n) + "\n";
}

TEST_F(Stop, FailuresPrintTheirLineAndExitWithOne) {
  write_file("short.idx", std::vector<unsigned char>(1029, 0));
  // A root naming a child block that the file does not hold.
  BlockSpec root;
  root.p0 = block_pos(0);
  root.entries.push_back({"M", 1, block_pos(1)});
  write_index("cut.idx", root, {});
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string out;
  } cases[] = {
      {"missing file", [] { IX_DESC ix{}; open_index("absent.idx", &ix, 0); }, line(kErrorText[0], 0)},
      {"1029-byte file", [] { IX_DESC ix{}; open_index("short.idx", &ix, 0); }, line(kErrorText[1], 0)},
      {"cannot create", [] { IX_DESC ix{}; make_index("no/such/dir.idx", &ix, 0); }, line(kErrorText[0], 0)},
      {"block past the end", [] { IX_DESC ix{}; open_index("cut.idx", &ix, 0); }, line(kErrorText[1], 1030)},
      {"directory", [] { IX_DESC ix{}; open_index(".", &ix, 0); }, line(kErrorText[0], 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_child(c.run);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Stop, AFailedWriteNamesThePosition) {
  // A full disk, made repeatable: a file-size limit with SIGXFSZ ignored
  // turns the split's new block at 1030 into a short write.
  ChildResult r = run_child([] {
    IX_DESC ix{};
    make_index("t.idx", &ix, 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1030, 1030};
    setrlimit(RLIMIT_FSIZE, &lim);
    for (int i = 0; i < 200; ++i) {
      ENTRY e = entry("key" + std::to_string(1000 + i), i);
      add_key(&e, &ix);
    }
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, line(kErrorText[2], 1030));
}

}  // namespace
