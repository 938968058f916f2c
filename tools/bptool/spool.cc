/*
 * Sorts byte records that may be too many for memory. add gathers them in an arena; when the
 * budget is reached, spill writes them sorted to a file as one run, and all runs share that file.
 * The first next ends the adding: it sorts the arena if nothing was spilled, and otherwise merges
 * the runs through a heap. Any failure sets failed_, after which add and next give false.
 */
#include "tools/bptool/spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace bptool {
namespace {

// The length stands before the bytes, low byte first: 300 is stored as 44 and 1, and 44 | 1 << 8
// gives 300 back. The view holds only until the arena changes.
std::string_view record_at(const std::string& arena, std::uint32_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(arena.data() + off);
  return {arena.data() + off + 2, static_cast<std::size_t>(p[0] | p[1] << 8)};
}

std::string& spool_folder() {
  static auto* dir = new std::string;
  return *dir;
}

// errno as a reason naming the file it came from.
std::string reason_at(const std::string& name) { return name + ": " + std::strerror(errno); }

}  // namespace

void Spool::set_folder(const std::string& dir) { spool_folder() = dir; }

Spool::~Spool() { file_.remove(); }

// Keeps the first reason, since later failures may only follow from it.
bool Spool::fail(const std::string& why) {
  if (!failed_) why_ = why;
  failed_ = true;
  return false;
}

bool Spool::add(std::string_view rec) {
  if (failed_ || reading_ || rec.size() > kMaxRecord) {
    if (rec.size() > kMaxRecord) return fail("a record of " + std::to_string(rec.size()) + " bytes, over " +
                                              std::to_string(kMaxRecord));
    failed_ = true;
    return false;
  }
  // The 2 length bytes count too: with a budget of 100 and 90 in use, a record of 9 needs 101 and
  // spills first. An empty arena takes a record of any permitted size, as spilling would gain
  // nothing.
  if (arena_.size() + 2 + rec.size() > budget_ && !offs_.empty() && !spill()) return false;
  // Room for the budget at once: growing by doubling would take up to
  // twice it.
  if (arena_.capacity() < budget_) arena_.reserve(budget_);
  offs_.push_back(static_cast<std::uint32_t>(arena_.size()));
  arena_.push_back(static_cast<char>(rec.size() & 0xff));
  arena_.push_back(static_cast<char>(rec.size() >> 8));
  arena_.append(rec);
  ++added_;
  return true;
}

bool Spool::write(std::string_view rec) {
  out_.push_back(static_cast<char>(rec.size() & 0xff));
  out_.push_back(static_cast<char>(rec.size() >> 8));
  out_.append(rec);
  written_ += static_cast<std::int64_t>(2 + rec.size());
  return out_.size() < kReadBuffer * 16 || flush_out();
}

// written_ counts the bytes still waiting in out_, so they belong that far back: with written_ at
// 1000 and 300 waiting, writing starts at 700.
bool Spool::flush_out() {
  const std::int64_t at = written_ - static_cast<std::int64_t>(out_.size());
  for (std::size_t done = 0; done < out_.size();) {
    const long n = platform::write_at(file_.fd, out_.data() + done, out_.size() - done, at + static_cast<std::int64_t>(done));
    if (n <= 0) {
      // A write of no bytes sets no errno, so one is given for the reason.
      if (n == 0) errno = ENOSPC;
      return fail(reason_at(file_.name));
    }
    done += static_cast<std::size_t>(n);
  }
  out_.clear();
  return true;
}

// Only the offsets are sorted; the records stay in place. The end of the run may still be in out_
// afterwards, so start flushes before anything is read back.
bool Spool::spill() {
  std::sort(offs_.begin(), offs_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return record_at(arena_, a) < record_at(arena_, b); });
  if (file_.fd < 0) {
    const std::string& dir = spool_folder();
    std::string why;
    if (!file_.create(platform::join_path(dir.empty() ? platform::temp_folder() : dir, "spool"), nullptr, &why))
      return fail(why);
  }
  Run r;
  r.at = written_;
  for (std::uint32_t o : offs_)
    if (!write(record_at(arena_, o))) return false;
  r.end = written_;
  runs_.push_back(std::move(r));
  arena_.clear();
  offs_.clear();
  return true;
}

// False means either the end of the run or a failure; callers tell them apart by failed_.
// Refilling moves the buffer's bytes, so the previous head is no longer valid after a call.
bool Spool::advance(Run& r) {
  // The whole of the next record in the buffer, refilling it as needed.
  auto have = [&r] { return r.len - r.pos; };
  auto need = [&](std::size_t n) {
    if (have() >= n) return true;
    std::memmove(r.buf.data(), r.buf.data() + r.pos, have());
    r.len = have();
    r.pos = 0;
    // Capped at r.end, so that a run never reads into the one behind it in the file.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(r.buf.size() - r.len), r.end - r.at));
    if (want > 0) {
      const long got = platform::read_at(file_.fd, r.buf.data() + r.len, want, r.at);
      if (got != static_cast<long>(want)) {
        if (got >= 0) return fail(file_.name + ": cut short while it was read back");
        return fail(reason_at(file_.name));
      }
      r.len += want;
      r.at += static_cast<std::int64_t>(want);
    }
    return have() >= n;
  };
  if (!need(2)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(r.buf.data() + r.pos);
  const std::size_t n = p[0] | p[1] << 8;
  if (!need(2 + n)) {
    failed_ = true;  // a run ends inside a record
    return false;
  }
  r.head = {r.buf.data() + r.pos + 2, n};
  r.pos += 2 + n;
  return true;
}

bool Spool::Merge::begin(Spool* s, std::vector<Run> runs) {
  s_ = s;
  runs_ = std::move(runs);
  heap_.clear();
  taken_ = SIZE_MAX;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    runs_[i].buf.resize(kReadBuffer + kMaxRecord + 2);
    if (s_->advance(runs_[i])) heap_.push_back(i);
    if (s_->failed_) return false;
  }
  std::make_heap(heap_.begin(), heap_.end(), Later{this});
  return true;
}

// The run that gave the last record is advanced only now, because advancing it earlier could
// overwrite the bytes the caller's view points to.
bool Spool::Merge::next(std::string_view* rec) {
  const Later later{this};
  if (taken_ != SIZE_MAX) {
    if (s_->advance(runs_[taken_])) {
      heap_.push_back(taken_);
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
    taken_ = SIZE_MAX;
    if (s_->failed_) return false;
  }
  if (heap_.empty()) {
    std::vector<Run>().swap(runs_);
    return false;
  }
  std::pop_heap(heap_.begin(), heap_.end(), later);
  taken_ = heap_.back();
  heap_.pop_back();
  *rec = runs_[taken_].head;
  return true;
}

bool Spool::start() {
  reading_ = true;
  if (runs_.empty()) {
    std::sort(offs_.begin(), offs_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return record_at(arena_, a) < record_at(arena_, b); });
    return true;
  }
  if (!offs_.empty() && !spill()) return false;
  // Frees the arena before the merge buffers are allocated. With offs_ empty, Spool::next goes to
  // the merge.
  std::string().swap(arena_);
  std::vector<std::uint32_t>().swap(offs_);
  if (!flush_out()) return false;
  // Too many runs for one merge: the first kFanIn become one run at the
  // end of the file, until few enough are left.
  while (runs_.size() > kFanIn) {
    // Each round replaces kFanIn runs by one: were kFanIn 16, 40 runs would become 25 and then 10.
    std::vector<Run> group(std::make_move_iterator(runs_.begin()), std::make_move_iterator(runs_.begin() + kFanIn));
    runs_.erase(runs_.begin(), runs_.begin() + kFanIn);
    Run r;
    r.at = written_;
    if (!merge_.begin(this, std::move(group))) return false;
    for (std::string_view v; merge_.next(&v);)
      if (!write(v)) return false;
    // merge_.next also ends the loop on a failure, so failed_ is tested before the run is taken as
    // whole.
    if (failed_ || !flush_out()) return false;
    r.end = written_;
    runs_.push_back(std::move(r));
  }
  return merge_.begin(this, std::move(runs_));
}

bool Spool::next(std::string_view* rec) {
  if (failed_) return false;
  if (!reading_ && !start()) return false;
  if (memory_at_ < offs_.size()) {
    *rec = record_at(arena_, offs_[memory_at_++]);
    return true;
  }
  return merge_.next(rec);
}

}  // namespace bptool
