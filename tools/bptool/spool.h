// Records that come back sorted, in bounded memory, whatever their number:
// a damaged index of 2 GiB holds some 200 million entries, far more than
// recover may keep in memory.
#ifndef TOOLS_BPTOOL_SPOOL_H
#define TOOLS_BPTOOL_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "safe/temporary.h"

namespace bptool {

// Byte strings of at most kMaxRecord bytes, added in any order, read back
// in byte order (std::string_view's <; equal ones all come back).  Up to
// the budget they are held in memory; past it each batch is sorted and
// written as a run to a temporary file (safe/temporary's Temporary, in
// the folder set_folder names: removed at exit, by an interrupt, and after
// a kill by the next program that makes one there), and the runs are
// merged as they are read back, each through a buffer of kReadBuffer
// bytes.
class Spool {
 public:
  static constexpr std::size_t kMaxRecord = 1024;
  static constexpr std::size_t kReadBuffer = 4 << 10;
  // Runs merged at once; more are first merged into longer runs, so that
  // the buffers stay a few MB however many runs there are.
  static constexpr std::size_t kFanIn = 256;
  static constexpr std::size_t kBudget = 4 << 20;

  explicit Spool(std::size_t budget = kBudget) : budget_(budget) {}
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Where every spool makes its temporary file: a folder given with
  // --scratch, else the system's temporary folder (TMPDIR).
  static void set_folder(const std::string& dir);

  // False when a run could not be written (why() names the file and the
  // cause); the spool is then failed and gives nothing more.
  bool add(std::string_view rec);
  // After the last add: the next record in order, valid until the next
  // call.  False at the end, and on a failure (failed() tells).
  bool next(std::string_view* rec);
  bool failed() const { return failed_; }
  const std::string& why() const { return why_; }
  std::uint64_t size() const { return added_; }

 private:
  struct Run {
    std::int64_t at, end;       // what is left of it in the file
    std::vector<char> buf;      // [pos, len) not yet used
    std::size_t pos = 0, len = 0;
    std::string_view head;      // its current record
  };
  // Runs read together, the least head first.
  class Merge {
    // The greatest is on top of a std heap: runs compare the other way round.
    struct Later {
      const Merge* m;
      bool operator()(std::size_t a, std::size_t b) const { return m->runs_[b].head < m->runs_[a].head; }
    };

   public:
    bool begin(Spool* s, std::vector<Run> runs);
    bool next(std::string_view* rec);  // valid until the next call
   private:
    Spool* s_ = nullptr;
    std::vector<Run> runs_;
    std::vector<std::size_t> heap_;
    std::size_t taken_ = SIZE_MAX;
  };
  bool spill();
  bool start();
  bool advance(Run& r);  // r.head is its next record, or false at its end
  bool write(std::string_view rec);
  bool flush_out();  // out_ to the file at its place
  bool fail(const std::string& why);  // false; the first why is kept


  std::size_t budget_;
  std::string arena_;               // records held: a 2-byte length, then the bytes
  std::vector<std::uint32_t> offs_;  // where each starts in arena_
  // Written only at positions (write_at): the merge reads runs while it
  // writes the next.
  safe::Temporary file_;
  std::string why_;                 // why it failed, with the file's name
  std::string out_;                 // records written, not yet in the file
  std::int64_t written_ = 0;        // bytes written, out_ included
  std::vector<Run> runs_;           // written, not yet merged
  Merge merge_;
  std::size_t memory_at_ = 0;       // next in-memory record to hand out
  bool reading_ = false, failed_ = false;
  std::uint64_t added_ = 0;
};

}  // namespace bptool

#endif
