/*
 * Creates a uniquely named directory when a path is first asked for, and deletes it with its
 * contents at normal exit.
 */
#include "bench/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace bench {
namespace {

struct Dir {
  std::string path;
  Dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bondconv-bench-XXXXXX";
    // Replaces the X's in place, so tmpl must be writable.
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = tmpl;
  }
  ~Dir() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratch_dir() {
  static Dir d;
  return d.path;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

void copy_file(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace bench
