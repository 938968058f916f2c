// The report of a recovery: one line per fact, each "bptool: " first, and
// the names in it as messages show them.
#ifndef TOOLS_BPTOOL_RECOVER_REPORT_H
#define TOOLS_BPTOOL_RECOVER_REPORT_H

#include <cstdio>
#include <string>

#include "tools/bptool/salvage.h"

namespace bptool::recovery {

class Reporter {
 public:
  Reporter(std::FILE* out) : out_(out) {}
  template <typename... A>
  void line(const char* fmt, A... a) {
    std::fputs("bptool: ", out_);
    if constexpr (sizeof...(a) == 0)
      std::fputs(fmt, out_);  // a line without values is not a format
    else
      std::fprintf(out_, fmt, a...);
    std::fputc('\n', out_);
  }
  // An entry left out, and why.
  void dropped(const SalvagedEntry& e, const std::string& why);

 private:
  std::FILE* out_;
};

// A file name as the report shows it (convert::shown); "" for none.
std::string name_of(const char* name);

}  // namespace bptool::recovery

#endif
