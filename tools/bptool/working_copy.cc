/*
 * Fills a temporary beside the index, either with the index's bytes (open_existing) or with
 * nothing (make_new), and puts a snapshot of it at the name when publish is called. Both openers
 * record the identity of the folder and, where there is one, of the file a publish may replace.
 * publish compares that identity with what is at the name, copies the temporary into a second
 * file, gives that one the name and records its identity for the next round.
 */
#include "tools/bptool/working_copy.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/message.h"
#include "safe/fresh.h"
#include "safe/publish.h"

namespace bptool {
namespace {

using convert::shown;

// Copies the whole of the file on from into the empty file on to; false
// with errno, and *reading saying which side failed.
bool copy_bytes(int from, int to, bool* reading) {
  std::vector<char> buf(1 << 20);
  for (std::int64_t at = 0;;) {
    *reading = true;
    const long n = platform::read_at(from, buf.data(), buf.size(), at);
    if (n < 0) return false;
    if (n == 0) return true;
    *reading = false;
    // A write may take fewer bytes than asked: if 400,000 of 1,048,576 go out, the next pass
    // writes the other 648,576 at at + 400,000.
    for (long done = 0; done < n;) {
      const long w = platform::write_at(to, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
      if (w <= 0) {
        // A write of 0 bytes sets no errno, yet the callers build their message from it.
        if (w == 0) errno = ENOSPC;
        return false;
      }
      done += w;
    }
    at += n;
  }
}

// Why the name must not be written through, or "" for a regular file or
// nothing there: a link is refused as the converters refuse one, so the
// folder locked is the folder of the file written.
std::string refused(const std::string& path) {
  std::string why;
  if (platform::kind_at(path.c_str()) == platform::Kind::kLink)
    return shown(path) + ": is a symbolic link; not written through (give the name of the file itself)";
  if (!safe::absent_or_regular(path.c_str(), &why)) return shown(path) + ": " + why;
  return "";
}

}  // namespace

bool WorkingCopy::open_existing(const std::string& path, std::string* why) {
  assert(!active());
  if (*why = refused(path); !why->empty()) return false;
  std::int64_t size = 0;
  std::string open_why;
  const int src = platform::open_regular(path.c_str(), &size, &open_why);
  if (src < 0) {
    *why = shown(path) + ": " + open_why;
    return false;
  }
  path_ = path;
  std::string made_why;
  const bool ids = platform::identify(src, &base_) && platform::identify(platform::folder_of(path).c_str(), &folder_);
  // A failed identify leaves made_why empty, so ids chooses between it and errno for the reason.
  if (!ids || !work_.create(path, path.c_str(), &made_why)) {
    *why = shown(path) + ": not opened: no working copy can be made beside it (" +
           (ids ? made_why : std::string(std::strerror(errno))) + ")";
    platform::close_file(src);
    return false;
  }
  bool reading = false;
  const bool copied = copy_bytes(src, work_.fd, &reading);
  // Kept before close_file, which may overwrite errno.
  const int err = errno;
  platform::close_file(src);
  if (!copied) {
    *why = shown(path) + ": not opened: " +
           (reading ? std::string("cannot read it: ") + std::strerror(err)
                    : "no room for its working copy beside it (" + shown(work_.name) + ": " + std::strerror(err) + ")");
    // The temporary already exists here; left in place, it would keep active() true over a partial
    // copy.
    discard();
    return false;
  }
  has_base_ = true;
  return true;
}

bool WorkingCopy::make_new(const std::string& path, bool replace, std::string* why) {
  assert(!active());
  if (*why = refused(path); !why->empty()) return false;
  path_ = path;
  // Without replace, or with nothing at path, has_base_ stays false, and publish then refuses any
  // file it finds at the name.
  has_base_ = replace && platform::identify(path.c_str(), &base_);
  if (!platform::identify(platform::folder_of(path).c_str(), &folder_) ||
      !work_.create(path, has_base_ ? path.c_str() : nullptr, why)) {
    *why = shown(path) + ": cannot make its working file: " + (why->empty() ? std::strerror(errno) : *why);
    return false;
  }
  return true;
}

bool WorkingCopy::stands_for(const std::string& path) const {
  if (!active()) return false;
  platform::FileId id;
  if (has_base_) return platform::identify(path.c_str(), &id) && id == base_;
  // The folder is compared by identity, so two spellings of the same folder match; the last name
  // must be equal as text.
  return platform::name_of(path) == platform::name_of(path_) &&
         platform::identify(platform::folder_of(path).c_str(), &id) && id == folder_;
}

bool WorkingCopy::publish(std::string* why) {
  assert(active());
  const std::string lost =
      "; " + shown(path_) + " is left as it was, without the changes since it was opened or last flushed";
  // What is at the name must be the file this copy stands for: another
  // file put there meanwhile is never written over.
  platform::FileId there;
  const bool present = platform::exists_at(path_.c_str());
  // The order matters: there is compared only once identify has filled it. A file that has since
  // gone from the name skips this test and is made anew below.
  if (present && (!has_base_ || platform::kind_at(path_.c_str()) != platform::Kind::kRegular ||
                  !platform::identify(path_.c_str(), &there) || !(there == base_))) {
    *why = shown(path_) + ": another file was put at this name while it was open" + lost;
    return false;
  }
  bool reading = false;
  auto copy_failed = [&](const std::string& temp) {
    const int err = errno;
    *why = reading ? shown(path_) + ": cannot read its working copy: " + std::strerror(err) + lost
                   : shown(path_) + ": no room for the new copy beside it (" + shown(temp) + ": " +
                         std::strerror(err) + ")" + lost;
    return false;
  };
  std::string step;
  if (present) {
    safe::Replacement next;
    const int fd = next.begin(path_.c_str(), &step);
    if (fd < 0) {
      *why = shown(path_) + ": cannot make its new copy: " + step + lost;
      return false;
    }
    // The bytes go through next.descriptor(); begin's own result serves only to tell success.
    platform::close_file(fd);
    // The working copy is only read, so it stays open for more changes and later publishes.
    if (!copy_bytes(work_.fd, next.descriptor(), &reading)) return copy_failed(next.temp_name());
    if (!next.commit(&step)) {
      *why = shown(path_) + ": cannot replace: " + step + lost;
      return false;
    }
  } else {
    safe::NewFile next;
    if (!next.create(path_, &step)) {
      *why = step + lost;
      return false;
    }
    if (!copy_bytes(work_.fd, next.descriptor(), &reading)) return copy_failed(next.temp());
    if (!next.publish(&step)) {
      *why = step + lost;
      return false;
    }
  }
  // The name now holds a different file; with the old identity kept, the next publish would refuse
  // this snapshot as a stranger's.
  has_base_ = platform::identify(path_.c_str(), &base_);
  return true;
}

}  // namespace bptool
