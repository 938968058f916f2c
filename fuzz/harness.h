// What every fuzz target shares: a scratch directory of its own, the
// library's stop turned into an exception so that one input's stop does not
// end the fuzzer, and the clean-up that makes the next input start afresh.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Thrown in place of the library's stop (exit status 1), an accepted
// outcome for any input.
struct Stopped {
  int msg;
  long number;
};

// Enters the scratch directory (made once per process) and installs the
// throwing stop handler.
void begin();
// Resets the library's module state and closes every descriptor still
// open on a file of the scratch directory.
void end();

// Writes bytes to a file of the scratch directory.
void put_file(const char* name, const std::uint8_t* data, std::size_t size);

// The fuzz targets.  Each returns 0; a fault shows as a crash or a
// sanitizer report.
int index_file(const std::uint8_t* data, std::size_t size);
int conversion(const std::uint8_t* data, std::size_t size);
int tool_file(const std::uint8_t* data, std::size_t size);
int api_sequence(const std::uint8_t* data, std::size_t size);
int recover_file(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz

#endif
