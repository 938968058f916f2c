// Reading a text line of any length from a stream.
#ifndef TOOLS_BPTOOL_READ_LINE_H
#define TOOLS_BPTOOL_READ_LINE_H

#include <cstdio>
#include <string>

namespace bptool {

// The next line of in without its '\n' (bytes as they are, NULs too);
// false at the end of the stream with nothing read.  A last line without
// '\n' is a line.
bool read_line(std::FILE* in, std::string* line);

}  // namespace bptool

#endif
