// Inside platform/ only: the names an interrupt removes, kept by common.cc
// for both systems, and each system's handler that removes them.
#ifndef PLATFORM_INTERRUPT_H
#define PLATFORM_INTERRUPT_H

#include <cstddef>

#include "platform/file.h"

namespace platform::detail {

#ifdef _WIN32
inline constexpr std::size_t kInterruptNameBytes = 260 * 4;  // MAX_PATH characters in UTF-8
#else
inline constexpr std::size_t kInterruptNameBytes = 4096;
#endif
// An empty slot starts with NUL; the handler reads every slot.
extern char interrupt_names[kInterruptNames][kInterruptNameBytes];
// What the handler writes on standard error before it ends the process
// ("" for nothing).
inline constexpr std::size_t kInterruptNoteBytes = 1024;
extern char interrupt_note[kInterruptNoteBytes];

// Puts the system's handler in, once; with no name set it only does what
// the interrupt did before.
void install_interrupt_handler();

}  // namespace platform::detail

#endif
