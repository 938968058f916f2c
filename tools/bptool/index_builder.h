// The new index of a recovery, built with the library on a descriptor.
#ifndef TOOLS_BPTOOL_INDEX_BUILDER_H
#define TOOLS_BPTOOL_INDEX_BUILDER_H

#include <cerrno>
#include <cstring>

#include "btree/btree.h"
#include "platform/file.h"
#include "tools/bptool/salvage.h"

namespace bptool::recovery {

// The library's stop, as an exception the builder catches.
struct Stop {};
[[noreturn]] inline void throw_stop(int, btree::RECPOS) { throw Stop{}; }

// Adds the entries to a new index at path in the order given: a stop of
// the library on it or a refused entry make it fail.
class Builder {
 public:
  // Into the fresh empty file open on fd (the library gets a descriptor
  // of its own, so the name is never opened again).
  Builder(int fd, bool dup) : old_(btree::set_stop_handler(throw_stop)) {
    const int own = platform::duplicate(fd);
    if (own < 0) {  // no descriptor left (EMFILE): said as such
      err_ = errno;
      ok_ = false;
      return;
    }
    try {
      btree::make_index_on(own, &ix_, dup ? 1 : 0);
      open_ = true;
    } catch (const Stop&) {
      err_ = errno;
      btree::reset_module();
      ok_ = false;
    }
  }
  // The system's reason for a failure, 0 when none was given.
  int error() const { return err_; }
  ~Builder() { btree::set_stop_handler(old_); }
  void add(const SalvagedEntry& x) {
    if (!open_) return;
    try {
      btree::ENTRY e{};
      e.idxptr = -1;
      e.recptr = x.recptr;
      std::memcpy(e.key, x.key.c_str(), x.key.size() + 1);
      if (btree::add_key(&e, &ix_) != 1) ++refused_;
      else ++added_;
    } catch (const Stop&) {
      err_ = errno;
      btree::reset_module();
      open_ = ok_ = false;
    }
  }
  // True when every entry went in and the file was closed sound.
  bool finish() {
    if (open_) {
      try {
        btree::close_index(&ix_);
      } catch (const Stop&) {
        err_ = errno;
        btree::reset_module();
        ok_ = false;
      }
      open_ = false;
    }
    return ok_ && refused_ == 0;
  }
  long refused() const { return refused_; }
  long added() const { return added_; }

 private:
  btree::StopHandler old_;
  btree::IX_DESC ix_{};
  bool open_ = false, ok_ = true;
  int err_ = 0;
  long refused_ = 0, added_ = 0;
};

}  // namespace bptool::recovery

#endif
