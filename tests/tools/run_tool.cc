#include "tests/tools/run_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/btree/util.h"

namespace testutil {

ToolResult run_bptool(const std::vector<std::string>& args, const std::string& input) {
  const std::string in_path = "bptool-stdin", err_path = "bptool-stderr";
  write_file(in_path, std::vector<unsigned char>(input.begin(), input.end()));
  ChildResult c = run_child([&] {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0) std::_Exit(125);
    std::vector<char*> argv{const_cast<char*>(BPTOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(BPTOOL_PATH, argv.data());
    std::_Exit(126);
  });
  std::vector<unsigned char> err = read_file(err_path);
  return {c.exit_code, c.out, std::string(err.begin(), err.end())};
}

}  // namespace testutil
