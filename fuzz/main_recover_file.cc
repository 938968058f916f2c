/*
 * Passes each input from libFuzzer's entry point to recover_file.
 */
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::recover_file(data, size);
}
