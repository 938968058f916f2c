/*
 * Brackets a fuzz run between begin and end, with put_file laying down its input in the scratch
 * folder. The folder's path lasts for the whole process: begin makes it once, and end recognises
 * leftover descriptors by it. Files stay there between runs, so a target overwrites or removes
 * those it depends on. A failed set-up step aborts.
 */
#include "fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btree/btree.h"
#include "btree/hooks.h"
#include "platform/file.h"

namespace fuzz {
namespace {

std::string scratch;

[[noreturn]] void throw_stop(int msg, btree::RECPOS number) { throw Stopped{msg, number}; }

}  // namespace

void begin() {
  if (scratch.empty()) {
    char tmpl[] = "/tmp/bondconv-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    scratch = tmpl;
  }
  if (chdir(scratch.c_str()) != 0) std::abort();
  platform::install_fault_handlers();  // as the programs do: files are mapped
  btree::set_stop_handler(throw_stop);
}

void end() {
  btree::reset_module();
  // A stop unwinds past whoever held descriptors: close what points here.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // "." and ".." convert to 0 and are skipped with the standard streams; closing own would break
    // the listing in progress.
    if (fd <= 2 || fd == own) continue;
    char link[PATH_MAX], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    // readlink does not terminate the string.
    target[n] = 0;
    if (std::strncmp(target, scratch.c_str(), scratch.size()) == 0) close(fd);
  }
  closedir(d);
}

void put_file(const char* name, const std::uint8_t* data, std::size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace fuzz
