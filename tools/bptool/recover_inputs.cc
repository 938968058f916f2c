// recover's stages over the names and files given: the output's name,
// the data file opened, and that file still whole after the reading.
#include <cstdint>
#include <string>

#include "convert/names.h"
#include "platform/file.h"
#include "tools/bptool/recover_run.h"

namespace bptool::recovery {

bool refuse_existing_out(Run& run) {
  if (convert::is_data_name(platform::name_of(run.o.out))) {
    run.r.line("%s: not made: a .dat file is an account's data file; recover makes an index (give -o a name "
               "ending in .idx)",
               name_of(run.o.out).c_str());
    return false;
  }
  if (!platform::exists_at(run.o.out)) return true;
  run.r.line("%s: already exists; give a new name (recover never replaces a file)", name_of(run.o.out).c_str());
  return false;
}

bool open_data(Run& run) {
  if (!run.o.data) return true;
  const std::string why = open_read_only(run.o.data, &run.data);
  if (why.empty()) return true;
  run.r.line("%s: %s", name_of(run.o.data).c_str(), why.c_str());
  return false;
}

// A data file cut while it was read gave "records that hold no bond"
// that were never its own: said as cut, nothing made.
bool data_whole(Run& run) {
  if (!run.o.data) return true;
  const std::int64_t now = platform::file_size(run.data.fd);
  if (now >= run.data.size) return true;
  run.r.line("%s: cut short while recover read it (%lld bytes, now %lld); nothing made: run the recovery again "
             "when no other program writes to it",
             name_of(run.o.data).c_str(), static_cast<long long>(run.data.size), static_cast<long long>(now));
  return false;
}

}  // namespace bptool::recovery
