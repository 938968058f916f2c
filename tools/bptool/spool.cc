/*
 * Collects length-prefixed records in one string and hands them back in byte order. While they fit
 * the budget, reading just sorts their offsets in memory. Otherwise each full batch goes to a
 * temporary file as a sorted run, and reading merges the runs through a heap of run numbers. The
 * first read ends the adding phase, and an add after it fails the spool. A failure is sticky: it
 * stops both adding and reading.
 */
#include "tools/bptool/spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace bptool {
namespace {

// The length is low byte first, read as unsigned so that bytes above 127 do not turn negative: 44
// and 1 give 44 | 256 = 300. The view points into the arena and dies when that is cleared or
// reallocated.
std::string_view record_at(const std::string& arena, std::uint32_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(arena.data() + off);
  return {arena.data() + off + 2, static_cast<std::size_t>(p[0] | p[1] << 8)};
}

}  // namespace

Spool::~Spool() {
  if (file_) std::fclose(file_);
}

bool Spool::add(std::string_view rec) {
  if (failed_ || reading_ || rec.size() > kMaxRecord) {
    if (rec.size() > kMaxRecord) errno = EINVAL;
    failed_ = true;
    return false;
  }
  // An empty arena is never spilled, so a record larger than a small budget is still held, alone.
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
  const char len[2] = {static_cast<char>(rec.size() & 0xff), static_cast<char>(rec.size() >> 8)};
  if (std::fwrite(len, 1, 2, file_) != 2 || std::fwrite(rec.data(), 1, rec.size(), file_) != rec.size()) {
    failed_ = true;
    return false;
  }
  written_ += static_cast<std::int64_t>(2 + rec.size());
  return true;
}

bool Spool::spill() {
  // Only the offsets are sorted; the records stay where they are.
  std::sort(offs_.begin(), offs_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return record_at(arena_, a) < record_at(arena_, b); });
  if (!file_ && !(file_ = platform::temp_stream())) {
    failed_ = true;
    return false;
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

bool Spool::advance(Run& r) {
  // The whole of the next record in the buffer, refilling it as needed.
  auto have = [&r] { return r.len - r.pos; };
  auto need = [&](std::size_t n) {
    if (have() >= n) return true;
    std::memmove(r.buf.data(), r.buf.data() + r.pos, have());
    r.len = have();
    r.pos = 0;
    // Bounded by the run's end, so a refill never reads into the next run. The buffer exceeds the
    // largest record with its length, so after the move there is always room for a whole one.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(r.buf.size() - r.len), r.end - r.at));
    if (want > 0) {
      const long got = platform::read_at(::fileno(file_), r.buf.data() + r.len, want, r.at);
      if (got != static_cast<long>(want)) {
        failed_ = true;
        return false;
      }
      r.len += want;
      r.at += static_cast<std::int64_t>(want);
    }
    return have() >= n;
  };
  // With nothing left this is the run's normal end, and failed_ stays unset.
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

bool Spool::Merge::next(std::string_view* rec) {
  const Later later{this};
  // The run handed out last is advanced only now, because refilling its buffer would overwrite the
  // record the caller was still viewing.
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
  std::string().swap(arena_);
  std::vector<std::uint32_t>().swap(offs_);
  // The runs are read back through the descriptor, which does not see what stdio still buffers.
  if (std::fflush(file_) != 0) {
    failed_ = true;
    return false;
  }
  // Too many runs for one merge: the first kFanIn become one run at the
  // end of the file, until few enough are left.
  while (runs_.size() > kFanIn) {
    // With 300 runs, the first 256 become one at the back, leaving 45 for the final merge.
    std::vector<Run> group(std::make_move_iterator(runs_.begin()), std::make_move_iterator(runs_.begin() + kFanIn));
    runs_.erase(runs_.begin(), runs_.begin() + kFanIn);
    Run r;
    r.at = written_;
    if (!merge_.begin(this, std::move(group))) return false;
    for (std::string_view v; merge_.next(&v);)
      if (!write(v)) return false;
    // The merge's next also returns false on a read error, so failed_ tells that from the end.
    if (failed_ || std::fflush(file_) != 0) {
      failed_ = true;
      return false;
    }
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
  // If nothing was spilled, the merge was never begun and its empty heap gives the end.
  return merge_.next(rec);
}

}  // namespace bptool
