/*
 * Starts a program with given bytes on its standard input and collects its exit code, standard
 * output and standard error. Streams pass through fixed-name files in the current directory, so
 * two runs must not overlap there. The Windows branch redirects the caller's own descriptors
 * around a waiting spawn; the other redirects inside run_child's callback and then calls execv.
 * run_bptool goes through whichever branch was built.
 */
#include "tests/tools/run_tool.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/btree/util.h"

namespace testutil {

#ifdef _WIN32
namespace {

// One argument as the C runtime's command-line parser splits it back.
std::string quoted(const std::string& a) {
  // An empty argument must be quoted or it would vanish from the command line; backslashes alone
  // need nothing, being special only before a double quote.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Before a quote the pending backslashes are doubled and one more escapes the quote: one
    // backslash and a quote become three backslashes and a quote. Before other characters they
    // stay as counted.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  // The closing quote follows, so trailing backslashes are doubled to keep them from escaping it.
  q.append(2 * slashes, '\\');
  return q + "\"";
}

}  // namespace

// No fork: the standard descriptors are pointed at the files while the
// child is spawned (it inherits them), then put back.
ToolResult run_tool(const char* path, const std::vector<std::string>& args,
                    const std::string& input) {
  const std::string in_path = ".tool-stdin", out_path = ".tool-stdout", err_path = ".tool-stderr";
  write_file(in_path, std::vector<unsigned char>(input.begin(), input.end()));
  // Text the caller still has buffered would land in the tool's output file if it were flushed
  // during the redirection.
  std::fflush(nullptr);
  int in = ::_open(in_path.c_str(), _O_RDONLY | _O_BINARY);
  int out = ::_open(out_path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  int err = ::_open(err_path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  int saved[3] = {::_dup(0), ::_dup(1), ::_dup(2)};
  ToolResult r;
  std::string spawn_error;
  // _dup2 returns 0 on success here, not the new descriptor as the POSIX call does.
  if (in >= 0 && out >= 0 && err >= 0 && ::_dup2(in, 0) == 0 && ::_dup2(out, 1) == 0 && ::_dup2(err, 2) == 0) {
    std::vector<std::string> words{quoted(path)};
    for (const std::string& a : args) words.push_back(quoted(a));
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    // A spawn that fails never ran the program; under wine on a loaded
    // machine one now and then does, so it is tried again.
    intptr_t code = -1;
    int spawn_errno = 0;
    for (int attempt = 0; attempt < 3 && code < 0; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      code = ::_spawnv(_P_WAIT, path, argv.data());
      spawn_errno = errno;
    }
    r.exit_code = code < 0 ? -1 : static_cast<int>(code);
    if (code < 0) spawn_error = std::string("cannot run ") + path + ": " + std::strerror(spawn_errno);
  } else {
    spawn_error = std::string("cannot ready the standard streams: ") + std::strerror(errno);
  }
  for (int fd = 0; fd < 3; ++fd) {
    ::_dup2(saved[fd], fd);
    ::_close(saved[fd]);
  }
  // Windows does not remove a file that is still open this way, so these close before the removals
  // below.
  for (int fd : {in, out, err})
    if (fd >= 0) ::_close(fd);
  std::vector<unsigned char> o = read_file(out_path), e = read_file(err_path);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  r.err += spawn_error;
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}
#else
ToolResult run_tool(const char* path, const std::vector<std::string>& args,
                    const std::string& input) {
  // Beside the test's files, with names no test uses.
  const std::string in_path = ".tool-stdin", err_path = ".tool-stderr";
  write_file(in_path, std::vector<unsigned char>(input.begin(), input.end()));
  ChildResult c = run_child([&] {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _Exit skips exit handlers and stdio flushing, so text buffered by the test is not written
    // again. 125 means the streams failed, 126 below that execv returned.
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0) std::_Exit(125);
    std::vector<char*> argv{const_cast<char*>(path)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path, argv.data());
    std::_Exit(126);
  });
  std::vector<unsigned char> err = read_file(err_path);
  ::unlink(in_path.c_str());
  ::unlink(err_path.c_str());
  return {c.exit_code, c.out, std::string(err.begin(), err.end())};
}

#endif

ToolResult run_bptool(const std::vector<std::string>& args, const std::string& input) {
  return run_tool(BPTOOL_PATH, args, input);
}

}  // namespace testutil
