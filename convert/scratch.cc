#include "convert/scratch.h"

#include <string>

#include "convert/message.h"
#include "convert/state.h"
#include "convert/stream.h"
#include "safe/fresh.h"
#include "safe/temporary.h"
#include "platform/file.h"

namespace convert {
namespace {

// "" for the account's folder, else a folder (the system's temporary one,
// or --scratch) where the scratch files are temporaries of this run, made
// exclusively and removed at its end, on failure and by an interrupt.
std::string scratch_dir;
safe::Temporary scratch_dat, scratch_idx;

}  // namespace

void set_scratch(const char* dir) { scratch_dir = dir ? dir : ""; }

int make_scratch(const Layout& l, Scratch which, std::string* made) {
  const char* name = which == Scratch::kData ? l.sortdat : l.sortidx;
  safe::Temporary& t = which == Scratch::kData ? scratch_dat : scratch_idx;
  std::string why;
  int fd;
  if (scratch_dir.empty()) {
    refuse_account_file(name);
    fd = safe::create_fresh(name, &why);
    if (fd < 0) fail("create", name, why.c_str());
    *made = name;
  } else {
    const std::string path = platform::join_path(scratch_dir, name);
    if (!t.create(path, nullptr, &why)) fail("create", path.c_str(), why.c_str());
    fd = platform::duplicate(t.fd);  // the stream or the library closes its own
    if (fd < 0) fail_errno("create", t.name.c_str());
    *made = t.name;
  }
  // Only this run reads its scratch files, through this descriptor alone.
  platform::keep_in_memory(fd);
  return fd;
}

const char* scratch_index_name(const Layout& l) { return scratch_idx.fd >= 0 ? scratch_idx.name.c_str() : l.sortidx; }

void remove_scratch() {
  scratch_dat.remove();
  scratch_idx.remove();
}

void refuse_account_file(const char* name) {
  if (platform::same_file(name, bondfile.fd()) || platform::same_file(name, bondindex.ixfile))
    fail("create", name, "it is one of the account's own files");
}

}  // namespace convert
