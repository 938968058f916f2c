/*
 * Words salvaged entries and file names for recover's report, with keys encoded and names as
 * messages show them.
 */
#include "tools/bptool/recover_report.h"

#include "convert/message.h"
#include "tools/bptool/key_text.h"

namespace bptool::recovery {

// Only prints; callers keep their own counts.
void Reporter::dropped(const SalvagedEntry& e, const std::string& why) {
  line("left out %ld\t%s (in the block at %s): %s", static_cast<long>(e.recptr), encode_key(e.key).c_str(),
       convert::byte_position(e.block).c_str(), why.c_str());
}

std::string name_of(const char* name) { return name ? convert::shown(name) : std::string(); }

}  // namespace bptool::recovery
