#include "tests/btree/util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "btree/internal.h"

namespace testutil {

void ScratchDir::SetUp() {
  char tmpl[] = "/tmp/btree-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  old_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  btree::reset_module();
  btree::set_stop_handler(nullptr);
}

void ScratchDir::TearDown() {
  std::filesystem::current_path(old_cwd_);
  std::filesystem::remove_all(dir_);
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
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
  std::memcpy(e.key, key.data(), std::min<std::size_t>(key.size(), sizeof e.key));
  return e;
}

std::string key_of(const btree::ENTRY& e) { return std::string(e.key, strnlen(e.key, sizeof e.key)); }

btree::BLOCK make_block(btree::RECPOS brec, const BlockSpec& shape) {
  btree::BLOCK b{};
  b.set_brec(brec);
  b.set_p0(shape.p0);
  int o = 0;
  for (const auto& e : shape.entries) {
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
    if (i > 0) root.entries.push_back({base, 1000 + i, block_pos(i)});
  }
  write_index(path, root, leaves, -1, 2);
}

btree::BLOCK file_block(const std::string& path, btree::RECPOS pos) {
  auto bytes = read_file(path);
  btree::BLOCK b{};
  if (bytes.size() >= static_cast<std::size_t>(pos) + 1024) std::memcpy(&b, bytes.data() + pos, 1024);
  return b;
}

std::vector<std::string> block_keys(const btree::BLOCK& b) {
  std::vector<std::string> keys;
  const btree::detail::BlockView v(&b);
  for (int o = 0; o < v.bend(); o = v.next(o)) keys.emplace_back(btree::detail::ent_key(&b, o));
  return keys;
}

ChildResult run_child(const std::function<void()>& fn) {
  int fds[2];
  ChildResult r;
  if (pipe(fds) != 0) return r;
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
    std::exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace testutil
