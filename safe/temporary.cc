#include "safe/temporary.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"

namespace safe {
namespace {

using platform::folder_of;

// Temporaries not yet committed; removed at exit.  Never destroyed, so the
// exit handler can run after static destructors.
std::vector<std::string>& pending() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

void remove_pending() {
  for (const std::string& t : pending()) platform::remove_file(t.c_str());
  pending().clear();
}

void forget(const std::string& temp) {
  auto& p = pending();
  for (auto it = p.begin(); it != p.end(); ++it)
    if (*it == temp) {
      p.erase(it);
      return;
    }
}

// The folders this process has cleared of ended programs' temporaries.
std::vector<std::string>& swept() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

}  // namespace

std::string reason(const std::string& name, int err) { return name + ": " + std::strerror(err); }

std::string folder_shown(const std::string& dir) {
  if (dir.empty() || dir == ".") {
    const std::string here = platform::working_folder();
    return here.empty() ? "." : here;
  }
  const std::string whole = platform::absolute_path(dir.c_str());
  return whole.empty() ? dir : whole;
}

void remove_ended_temporaries(const std::string& dir) {
  const std::size_t n = std::strlen(Temporary::kTempPrefix);
  for (const std::string& entry : platform::folder_names(dir.c_str())) {
    if (entry.compare(0, n, Temporary::kTempPrefix) != 0) continue;
    // Its owner holds it while alive (hold_file), whatever its process id
    // looks like from here.
    const std::string path = platform::join_path(dir, entry);
    if (platform::kind_at(path.c_str()) == platform::Kind::kRegular && !platform::file_held(path.c_str()))
      platform::remove_file(path.c_str());
  }
}

bool Temporary::create(const std::string& dest, const char* like, std::string* why) {
  assert(fd < 0);
  static const std::string tag = platform::process_tag();
  const std::string folder = folder_of(dest);
  // The first temporary here finds those of programs ended meanwhile.
  if (std::find(swept().begin(), swept().end(), folder) == swept().end()) {
    swept().push_back(folder);
    remove_ended_temporaries(folder);
  }
  std::string buf;
  for (int attempt = 0;; ++attempt) {
    buf = std::string(platform::folder_prefix(dest)) + kTempPrefix + tag + "." + std::string(platform::name_of(dest)) +
          ".XXXXXX";
    // No interrupt between making the file and knowing its name for removal.
    platform::InterruptsHeld held;
    fd = platform::create_temp(&buf, like);
    if (fd < 0 || !platform::identify(fd, &id) || !platform::hold_file(fd)) {
      *why = folder_shown(folder) + ": cannot make a temporary file there: " + std::strerror(errno);
      if (fd >= 0) {
        platform::remove_file(buf.c_str());
        platform::close_file(fd);
        fd = -1;
      }
      return false;
    }
    // Another program's sweep may have taken it before the hold: made again.
    if (named(buf.c_str())) {
      platform::remove_on_interrupt(buf.c_str());
      break;
    }
    platform::close_file(fd);
    fd = -1;
    if (attempt == 8) {
      *why = folder_shown(folder) + ": cannot make a temporary file there: each was taken away at once";
      return false;
    }
  }
  static const bool registered = std::atexit(remove_pending) == 0;
  (void)registered;
  pending().push_back(buf);
  name = buf;
  return true;
}

bool Temporary::named(const char* other) const {
  platform::FileId there;
  return fd >= 0 && platform::kind_at(other) == platform::Kind::kRegular && platform::identify(other, &there) &&
         there == id;
}

void Temporary::release() {
  if (fd < 0) return;
  platform::keep_on_interrupt(name.c_str());
  forget(name);
  platform::close_file(fd);
  fd = -1;
  name.clear();
}

void Temporary::remove() {
  if (fd < 0) return;
  // Only while the name still leads to our file: what another put there
  // is not ours to remove.
  if (named_here()) platform::remove_file(name.c_str());
  release();
}

bool Temporary::ready(std::string* why) const {
  if (!platform::sync_file(fd)) {
    *why = reason(name, errno);
    return false;
  }
  if (!named_here()) {
    *why = name + ": replaced by another file while it was written";
    return false;
  }
  return true;
}

bool Temporary::handed_to(const std::string& given, std::string* why) {
  const bool ours = named(given.c_str());
  release();
  if (!ours) *why = "another file was put in its place while it was written";
  return ours;
}

}  // namespace safe
