#include "convert/safe_file.h"


#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/message.h"
#include "platform/file.h"

namespace convert::safe {
namespace {

using platform::folder_of;

// Why a file that is there must not be written through; null for a
// regular file (or nothing there).
const char* refusal(platform::Kind k) {
  switch (k) {
    case platform::Kind::kAbsent:
    case platform::Kind::kRegular:
      return nullptr;
    case platform::Kind::kLink:
      return "is a symbolic link; not written through";
    case platform::Kind::kDirectory:
      return "Is a directory";
    case platform::Kind::kFifo:
      return "is a FIFO, not a regular file";
    case platform::Kind::kDevice:
      return "is a device, not a regular file";
    default:
      return "is not a regular file";
  }
}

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

std::string reason(const std::string& name, int err) { return name + ": " + std::strerror(err); }

// The folders this process has cleared of ended programs' temporaries.
std::vector<std::string>& swept() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

const char* program_name = "convert";
std::FILE* checked_output = stdout;

// At exit: what standard output still holds goes out, and a write that
// failed, now or before, is said and makes the status 1.
void check_output() {
  std::FILE* out = checked_output;
  if (!out) return;
  errno = 0;
  const bool failed = std::fflush(out) != 0 || std::ferror(out);
  if (!failed) return;
  int err = errno;
  if (err == 0) {
    // The write failed earlier and its reason is gone; a file or device
    // that refused then refuses one byte now and says why (a pipe or a
    // terminal is not written to again).
    const int fd = ::fileno(out);
    const platform::Kind k = platform::kind_of(fd);
    if ((k == platform::Kind::kRegular || k == platform::Kind::kDevice) &&
        platform::write_at(fd, "\n", 1, std::max<std::int64_t>(platform::file_size(fd), 0)) < 0)
      err = errno;
  }
  std::fprintf(stderr, "%s: standard output: %s\n", program_name,
               err ? std::strerror(err) : "a write failed");
  std::_Exit(1);  // the last handler: the others have run
}

}  // namespace

bool absent_or_regular(const char* name, std::string* why) {
  const platform::Kind k = platform::kind_at(name);
  if (k == platform::Kind::kUnknown) {
    *why = std::strerror(errno);
    return false;
  }
  if (const char* r = refusal(k)) {
    *why = r;
    return false;
  }
  return true;
}

const char* not_regular(int fd) {
  const platform::Kind k = platform::kind_of(fd);
  if (k == platform::Kind::kRegular) return nullptr;
  if (k == platform::Kind::kUnknown || k == platform::Kind::kAbsent) return "cannot be told a regular file";
  return refusal(k);
}

void start_program(const char* name) {
  program_name = name;
  set_program(name);
  platform::ignore_file_size_signal();
  platform::install_fault_handlers();
  // Before check_output, so that it runs after it: the last line is read
  // before a window of the program's own closes.
  platform::hold_own_console_at_exit();
  static const bool registered = std::atexit(check_output) == 0;
  (void)registered;
}

void standard_output_is(std::FILE* out) { checked_output = out; }

int create_fresh(const char* name, std::string* why) {
  if (!absent_or_regular(name, why)) return -1;
  if (!platform::remove_file(name) && errno != ENOENT) {
    *why = std::strerror(errno);
    return -1;
  }
  // Exclusive and without following links: whatever appeared at name
  // since is not opened.
  int fd = platform::open_file(name, platform::kReadWrite | platform::kCreate | platform::kExclusive |
                                         platform::kNoFollow);
  if (fd < 0) *why = std::strerror(errno);
  return fd;
}

std::string folder_shown(const std::string& dir) {
  if (dir.empty() || dir == ".") {
    const std::string here = platform::working_folder();
    return here.empty() ? "." : here;
  }
  const std::string whole = platform::absolute_path(dir.c_str());
  return whole.empty() ? dir : whole;
}

FolderLock::~FolderLock() { platform::unlock_folder(fd_); }

bool FolderLock::acquire(const char* dir, std::string* why) {
  assert(fd_ < 0);
  long handle = platform::lock_folder(dir);
  if (handle < 0) {
    if (errno != EWOULDBLOCK) {
      // A folder that is not there is said plainly; anything else is the lock's.
      *why = errno == ENOENT || errno == ENOTDIR ? std::string(std::strerror(errno))
                                                 : std::string("cannot take the folder's lock: ") + std::strerror(errno);
      return false;
    }
    const std::string holder = platform::folder_lock_holder(dir);
    *why = "another program is writing in this folder" + (holder.empty() ? "" : " (" + shown(holder) + ")") +
           "; try again when it is done";
    return false;
  }
  fd_ = handle;
  mend_pairs(dir);
  remove_ended_temporaries(dir);
  return true;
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

int Replacement::begin(const char* target, std::string* why, bool over_links) {
  const bool link_there = over_links && platform::kind_at(target) == platform::Kind::kLink;
  if (!link_there && !absent_or_regular(target, why)) return -1;
  target_ = target;
  // The permissions of the file being replaced, or those a file made by
  // name would get.
  std::string in_folder;  // the reason with the folder's name; the callers name the target
  if (!temp_.create(target_, link_there ? nullptr : target, &in_folder)) {
    *why = std::strerror(errno);
    return -1;
  }
  int fd = platform::duplicate(temp_.fd);
  if (fd < 0) {
    *why = std::strerror(errno);
    discard();
  }
  return fd;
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

bool Replacement::commit(std::string* why) {
  if (!temp_.ready(why)) {
    discard();
    return false;
  }
  if (!platform::replace_file(temp_.name.c_str(), target_.c_str())) {
    *why = std::strerror(errno);
    discard();
    return false;
  }
  // Someone who swapped the name between the check and the rename put
  // their file in target's place: said, never taken for ours.
  const bool ours = temp_.named(target_.c_str());
  temp_.release();
  if (!ours) {
    *why = "another file was put in its place while it was written";
    return false;
  }
  // The rename is on disk only when the folder is.
  if (!platform::sync_folder(folder_of(target_).c_str())) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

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

bool NewFile::create(const std::string& dest, std::string* why) {
  if (platform::exists_at(dest.c_str())) {
    *why = dest + ": already exists; give a new name (nothing is ever replaced)";
    return false;
  }
  dest_ = dest;
  return temp_.create(dest, nullptr, why);
}

bool NewFile::publish(std::string* why) {
  const bool ready = temp_.ready(why);
  if (!ready || !platform::publish_file(temp_.fd, temp_.name.c_str(), dest_.c_str())) {
    const int err = errno;
    if (ready)
      *why = err == EEXIST        ? dest_ + ": came to exist meanwhile; left as it was"
             : !temp_.named_here() ? temp_.name + ": replaced by another file while it was written"
                                   : reason(dest_, err);
    discard();
    return false;
  }
  const bool ours = temp_.named(dest_.c_str());
  temp_.release();
  if (!ours) {
    *why = dest_ + ": another file was put in its place while it was written";
    return false;
  }
  platform::sync_folder(folder_of(dest_).c_str());
  return true;
}

}  // namespace convert::safe
