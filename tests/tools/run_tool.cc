#include "tests/tools/run_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/btree/util.h"

namespace testutil {

ToolResult run_tool(const char* path, const std::vector<std::string>& args,
                    const std::string& input) {
  // Beside the test's files, with names no test uses.
  const std::string in_path = ".tool-stdin", err_path = ".tool-stderr";
  write_file(in_path, std::vector<unsigned char>(input.begin(), input.end()));
  ChildResult c = run_child([&] {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

ToolResult run_bptool(const std::vector<std::string>& args, const std::string& input) {
  return run_tool(BPTOOL_PATH, args, input);
}

}  // namespace testutil
