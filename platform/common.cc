// What both systems build from the calls posix.cc and windows.cc give:
// written once, above the system and below every caller.
#include "platform/file.h"
#include "platform/interrupt.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace platform {

std::int64_t regular_size(int fd, std::string* why) {
  const Kind k = kind_of(fd);
  const std::int64_t n = k == Kind::kRegular ? file_size(fd) : -1;
  if (n >= 0) return n;
  *why = k == Kind::kUnknown || k == Kind::kRegular ? std::strerror(errno) : "not a regular file";
  return -1;
}

int open_regular(const char* name, std::int64_t* size, std::string* why) {
  const int fd = open_file(name, kRead | kNonBlock);
  if (fd < 0) {
    // Some systems refuse to open a folder at all ("Permission denied"):
    // what is wrong is still that it is no file.
    *why = kind_at(name) == Kind::kDirectory ? "not a regular file" : std::strerror(errno);
    return -1;
  }
  const std::int64_t n = regular_size(fd, why);
  if (n >= 0) {
    *size = n;
    return fd;
  }
  close_file(fd);
  return -1;
}

bool same_file(const char* name, int fd) {
  FileId a, b;
  return fd >= 0 && identify(name, &a) && identify(fd, &b) && a == b;
}

std::string program_folder() {
  const std::string self = program_file();
  return self.empty() ? self : folder_of(self);
}

namespace detail {
char interrupt_names[kInterruptNames][kInterruptNameBytes];
char interrupt_note[kInterruptNoteBytes];
}  // namespace detail

void set_interrupt_note(const char* text) {
  InterruptsHeld held;
  detail::install_interrupt_handler();
  const std::size_t n = text ? std::min(std::strlen(text), detail::kInterruptNoteBytes - 1) : 0;
  std::memcpy(detail::interrupt_note, text ? text : "", n);
  detail::interrupt_note[n] = 0;
}

bool remove_on_interrupt(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n == 0 || n >= detail::kInterruptNameBytes) return false;
  InterruptsHeld held;
  detail::install_interrupt_handler();
  for (auto& slot : detail::interrupt_names) {
    if (slot[0]) continue;
    std::memcpy(slot, name, n + 1);
    return true;
  }
  return false;
}

void keep_on_interrupt(const char* name) {
  InterruptsHeld held;
  for (auto& slot : detail::interrupt_names)
    if (slot[0] && std::strcmp(slot, name) == 0) {
      slot[0] = 0;
      return;
    }
}

}  // namespace platform
