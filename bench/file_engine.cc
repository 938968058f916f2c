/*
 * Builds the file for each size once, under a name of its own, and then starts every stage from a
 * fresh copy at work_.
 */
#include "bench/engine.h"
#include "bench/scratch.h"

namespace bench {

FileEngine::FileEngine(const std::string& name, const std::string& ext)
    : work_(scratch_path(name + "-work" + ext)), name_(name), ext_(ext) {}

void FileEngine::stage_prebuilt(int n) {
  const std::string pre = scratch_path(name_ + "-" + std::to_string(n) + ext_);
  // True just the first time n is seen.
  if (built_.insert(n).second) {
    const std::string keep = work_;
    work_ = pre;
    create(false);
    const KeySet& ks = keys(n);
    for (int i : ks.shuffled) add(ks.present[i], recptr_of(i));
    close();
    work_ = keep;
  }
  copy_file(pre, work_);
  dup_ = false;
}

}  // namespace bench
