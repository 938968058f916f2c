// Runs a built tool as a child process in the current directory.
#ifndef TESTS_TOOLS_RUN_TOOL_H
#define TESTS_TOOLS_RUN_TOOL_H

#include <string>
#include <vector>

namespace testutil {

struct ToolResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out, err;
};

// The program at path with args, input on its standard input.
ToolResult run_tool(const char* path, const std::vector<std::string>& args,
                    const std::string& input = "");

// bptool with args, input on its standard input.
ToolResult run_bptool(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace testutil

#endif
