/*
 * Builds each line in the caller's string, cleared first, so one string can serve repeated calls.
 */
#include "tools/bptool/read_line.h"

namespace bptool {

bool read_line(std::FILE* in, std::string* line) {
  line->clear();
  int c;
  while ((c = std::getc(in)) != EOF) {
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

}  // namespace bptool
