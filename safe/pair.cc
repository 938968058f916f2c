#include "safe/pair.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/shown.h"
#include "platform/file.h"
#include "platform/path.h"

namespace safe {

using util::shown;
using platform::folder_of;

namespace {

// Where the old file of name waits while its pair is replaced.
std::string aside_of(const std::string& name) {
  return std::string(platform::folder_prefix(name)) + kPairAside + std::string(platform::name_of(name)) + kPairAsideEnd;
}

}  // namespace

bool replace_pair(Replacement (&replaced)[2], const std::string (&finals)[2], std::string* why,
                  const std::function<bool()>& confirm) {
  // A kill between the renames is made whole by mend_pairs; interrupts
  // wait, so Ctrl-C never leaves the pair cut.
  platform::InterruptsHeld held;
  const std::string asides[2] = {aside_of(finals[0]), aside_of(finals[1])};
  bool moved[2] = {false, false};
  auto put_back = [&] {
    for (int i = 1; i >= 0; --i)
      if (moved[i]) platform::replace_file(asides[i].c_str(), finals[i].c_str());
    platform::sync_folder(folder_of(finals[0]).c_str());
  };
  // The index aside first: from then until the new index is in, the data
  // file has no index beside it, which every program refuses.
  for (int i : {1, 0}) {
    if (!platform::exists_at(finals[i].c_str())) continue;
    if (!platform::replace_file(finals[i].c_str(), asides[i].c_str())) {
      *why = shown(finals[i]) + ": cannot be moved aside: " + std::strerror(errno);
      put_back();
      return false;
    }
    moved[i] = true;
  }
  platform::sync_folder(folder_of(finals[0]).c_str());
  // With no old data file the new index goes in first: a cut then leaves
  // an index alone, which mend_pairs takes for the old state.
  const int order[2][2] = {{0, 1}, {1, 0}};
  bool in[2] = {false, false};
  for (int i : order[moved[0] ? 0 : 1]) {
    std::string step;
    if (!replaced[i].commit(&step)) {
      *why = "cannot create " + shown(finals[i]) + ": " + step;
      // What was put in goes; the old pair comes back.
      for (int k = 0; k < 2; ++k)
        if (in[k] && !moved[k]) platform::remove_file(finals[k].c_str());
      put_back();
      return false;
    }
    in[i] = true;
  }
  if (confirm && !confirm()) {
    why->clear();
    for (int k = 0; k < 2; ++k)
      if (!moved[k]) platform::remove_file(finals[k].c_str());
    put_back();
    return false;
  }
  for (int i = 0; i < 2; ++i)
    if (moved[i]) platform::remove_file(asides[i].c_str());
  platform::sync_folder(folder_of(finals[0]).c_str());
  return true;
}

void mend_pairs(const char* dir) {
  const std::size_t n = std::strlen(kPairAside), m = std::strlen(kPairAsideEnd);
  std::vector<std::string> asides;
  for (const std::string& entry : platform::folder_names(dir))
    if (entry.size() > n + m + 4 && entry.compare(0, n, kPairAside) == 0 &&
        entry.compare(entry.size() - m, m, kPairAsideEnd) == 0)
      asides.push_back(entry.substr(n, entry.size() - n - m));
  if (asides.empty()) return;
  // Each pair is judged before any of its files moves.
  std::vector<std::pair<std::string, bool>> pairs;  // stem, whole
  for (const std::string& name : asides) {
    const std::string stem = platform::join_path(dir, name.substr(0, name.size() - 4));
    bool known = false;
    for (const auto& p : pairs) known = known || p.first == stem;
    if (!known)
      pairs.emplace_back(stem, platform::exists_at((stem + ".dat").c_str()) && platform::exists_at((stem + ".idx").c_str()));
  }
  for (const std::string& name : asides) {
    const std::string stem = platform::join_path(dir, name.substr(0, name.size() - 4));
    const std::string here = platform::join_path(dir, name), aside = aside_of(here);
    bool whole = false;
    for (const auto& p : pairs)
      if (p.first == stem) whole = p.second;
    if (whole) platform::remove_file(aside.c_str());
    else platform::replace_file(aside.c_str(), here.c_str());
  }
  platform::sync_folder(dir);
}

}  // namespace safe
