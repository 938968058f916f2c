/*
 * Supplies the index tests with scratch directories, hand-built index files and child processes.
 * The fixture makes a fresh directory the current one, so the relative file names the tests use
 * land there. Block shapes go through make_block into write_index, which lays the blocks out as
 * one byte image for write_file; file_block and block_keys take a file apart again. run_child has
 * one version for Windows and one built on fork, both handing back the exit status and the
 * captured standard output.
 */
#include "tests/btree/util.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "btree/internal.h"
#include "platform/file.h"

namespace testutil {

std::string make_scratch_dir(const char* prefix) {
  namespace fs = std::filesystem;
  static std::mt19937_64 pick{std::random_device{}()};
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / (std::string(prefix) + "-" + std::to_string(pick() % 1000000000));
    // A false result covers a name already taken as well as an error, so either way the loop tries
    // another number.
    if (fs::create_directory(p, ec)) return p.string();
  }
  return "";
}

void ScratchDir::SetUp() {
  dir_ = make_scratch_dir("btree-test");
  ASSERT_FALSE(dir_.empty());
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);
  platform::install_fault_handlers();  // as the programs do: files are mapped
  btree::reset_module();
  // Drops a handler left by an earlier test. A fixture that wants its own, as ModelTest does, must
  // set it after calling this SetUp.
  btree::set_stop_handler(nullptr);
}

void ScratchDir::TearDown() {
  // Leaves the directory before deleting it, because Windows does not remove a process's current
  // directory.
  std::filesystem::current_path(old_cwd_);
  std::filesystem::remove_all(dir_);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, with no error raised.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

btree::ENTRY entry(const std::string& key, btree::RECPOS recptr) {
  btree::ENTRY e{};
  e.idxptr = -1;
  e.recptr = recptr;
  // The copy stops at the size of the key field, so a key that fills it has no ending zero; key_of
  // bounds its scan for that reason.
  std::memcpy(e.key, key.data(), std::min<std::size_t>(key.size(), sizeof e.key));
  return e;
}

std::string stop_line(const char* text, long n) {
  return std::string("\n  ") + text + " - Record Number " + std::to_string(n) + "\n";
}

std::string key_of(const btree::ENTRY& e) { return std::string(e.key, strnlen(e.key, sizeof e.key)); }

btree::BLOCK make_block(btree::RECPOS brec, const BlockSpec& shape) {
  btree::BLOCK b{};
  b.set_brec(brec);
  b.set_p0(shape.p0);
  int o = 0;
  for (const auto& e : shape.entries) {
    // An entry is idxptr, recptr, the key and a zero byte: 9 bytes plus the key's length. Keys "A"
    // and "B" start at 0 and 10 and give a bend of 20. The caller must keep the sum within the
    // entry area.
    unsigned char* p = b.entries() + o;
    btree::store_le32(p, e.idxptr);
    btree::store_le32(p + 4, e.recptr);
    std::memcpy(p + 8, e.key.data(), e.key.size());
    p[8 + e.key.size()] = 0;
    o += 9 + static_cast<int>(e.key.size());
  }
  b.set_bend(o);
  return b;
}

void write_index(const std::string& path, const BlockSpec& root, const std::vector<BlockSpec>& blocks,
                 btree::RECPOS ff, int nl) {
  // The root fills bytes 0 to 1023 and the 6 bytes of IX_DISK follow, so the first block starts at
  // 1030; two blocks make a file of 3078 bytes.
  std::vector<unsigned char> bytes(1030 + 1024 * blocks.size());
  btree::BLOCK r = make_block(0, root);
  std::memcpy(bytes.data(), &r, 1024);
  btree::IX_DISK dx;
  dx.set_ff(ff);
  dx.set_nl(nl);
  std::memcpy(bytes.data() + 1024, &dx, 6);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    btree::BLOCK b = make_block(block_pos(static_cast<int>(k)), blocks[k]);
    std::memcpy(bytes.data() + block_pos(static_cast<int>(k)), &b, 1024);
  }
  write_file(path, bytes);
}

void write_two_levels(const std::string& path, int children, const std::string& tag) {
  BlockSpec root;
  std::vector<BlockSpec> leaves;
  root.p0 = block_pos(0);
  for (int i = 0; i < children; ++i) {
    std::string base(1, static_cast<char>('A' + i));
    BlockSpec leaf;
    leaf.entries = {{base + "a" + tag, i * 10}, {base + "b" + tag, i * 10 + 1}};
    leaves.push_back(leaf);
    // Leaf 0 hangs on the root's p0, the others on an entry of their own. With three children the
    // root holds "B" for 2054 and "C" for 3078, and these count as index entries besides the six
    // in the leaves.
    if (i > 0) root.entries.push_back({base, 1000 + i, block_pos(i)});
  }
  write_index(path, root, leaves, -1, 2);
}

btree::BLOCK file_block(const std::string& path, btree::RECPOS pos) {
  auto bytes = read_file(path);
  btree::BLOCK b{};
  // A file too short to hold the block yields the empty one made above.
  if (bytes.size() >= static_cast<std::size_t>(pos) + 1024) std::memcpy(&b, bytes.data() + pos, 1024);
  return b;
}

std::vector<std::string> block_keys(const btree::BLOCK& b) {
  std::vector<std::string> keys;
  const btree::detail::BlockView v(&b);
  for (int o = 0; o < v.bend(); o = v.next(o)) keys.emplace_back(btree::detail::ent_key(&b, o));
  return keys;
}

#ifdef _WIN32
// No fork: the child is a death test, a new run of this test program that
// repeats the test up to this call and then runs fn.  Its standard output
// goes to a file both runs name alike: the test's name and the call's
// number within the test.
ChildResult run_child(const std::function<void()>& fn) {
  static const ::testing::TestInfo* test = nullptr;
  static int calls = 0;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  // The count restarts with each test because the child runs just this one, and must reach the
  // same number to name the same file.
  if (now != test) {
    test = now;
    calls = 0;
  }
  std::string name = std::string(now->test_suite_name()) + "." + now->name() + "." + std::to_string(++calls);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  const std::string out = (std::filesystem::temp_directory_path() / ("child-" + name + ".out")).string();
  ChildResult r;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "wb", stdout)) std::_Exit(97);
        try {
          fn();
        } catch (...) {
          std::_Exit(98);
        }
        std::exit(0);
      },
      [&r](int status) {
        // Accepts whatever status comes, leaving the judgement to the caller.
        r.exit_code = status;
        return true;
      },
      "");
  std::ifstream in(out, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(out);
  return r;
}
#else
ChildResult run_child(const std::function<void()>& fn) {
  int fds[2];
  ChildResult r;
  if (pipe(fds) != 0) return r;
  // Output still buffered at the fork would be copied into the child and written to the pipe when
  // it exits.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    try {
      fn();
    } catch (...) {
      _exit(98);  // never back into the test runner
    }
    // Flushes what fn printed into the pipe; status 0 tells that fn returned.
    std::exit(0);
  }
  // While the parent held this end open, the read loop would never see the end of the output.
  close(fds[1]);
  // The pipe is drained before waitpid, since a child blocked on a full pipe could not exit.
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

#endif

}  // namespace testutil
