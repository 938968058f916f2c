// Handle-level transfers between index files and memory; any failure stops
// the program.  A transfer inside the part of the file this process knows
// is a copy out of or into the file's shared mapping; everything else (the
// file's growth, a file that cannot be mapped, a copy that faulted because
// someone else cut the file) is one positioned read or write, whose failure
// gives the line it always gave.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "btree/internal.h"
#include "platform/file.h"
#include "util/bytes.h"

namespace btree {
namespace {

void default_stop(int msg, RECPOS number) {
  print_stop_line(msg, number);
  std::exit(1);
}

StopHandler stop_handler = default_stop;

// Positioned transfers until done, an error or end of file; the count
// transferred.
template <typename Op>
long transfer(Op op, long count) {
  long done = 0;
  while (done < count) {
    long n = op(done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// The mapping of each index file open on a descriptor below kMapped; the
// others use positioned calls only.
constexpr int kMapped = 64;
platform::FileMap maps[kMapped];

platform::FileMap* map_of(int fd) { return fd >= 0 && fd < kMapped ? &maps[fd] : nullptr; }
// Whether this process has written to each of those descriptors' files.
bool written[kMapped];

// A file the library makes grows through its mapping in steps
// (platform::map_grow_ahead), not by one positioned write per new block.
// The file is then longer than its writes make it; that part is cut off
// again before the file's length means anything to anyone (cut_grown: a
// flush, a close).  Invariant, for each descriptor below kMapped: grows
// only for a file made by this process; written_end is the file's length
// as its own writes (and its length when mapped) make it; grown says the
// file may be longer than that.
bool grows[kMapped];
bool grown[kMapped];
std::int64_t written_end[kMapped];

// The version of each of those descriptors' files for the table of
// checked blocks (block_memo.h): it moves whenever the bytes of more than
// one known block may have changed, or the file behind the descriptor.
std::uint32_t versions[kMapped];
std::uint32_t last_version = 0;

void new_version(int fd) {
  if (fd < 0 || fd >= kMapped) return;
  if (++last_version == 0) {
    // Wrapped: an old entry could match a version given again.
    for (detail::CheckedBlock& c : detail::checked_blocks) c = detail::CheckedBlock{};
    last_version = 1;
  }
  versions[fd] = last_version;
}

// This process is writing count bytes at pos: what was kept of the blocks
// at the regular places those bytes overlap no longer holds, whichever
// descriptor of the file it was kept through.
void forget_written(RECPOS pos, int count) {
  const auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const std::int64_t first = std::max<std::int64_t>(0, floor_div(std::int64_t{pos} - kHeaderSize, kBlockSize));
  const std::int64_t last = floor_div(std::int64_t{pos} + count - 1 - kHeaderSize, kBlockSize);
  for (std::int64_t k = first; k <= last; ++k) {
    const RECPOS at = static_cast<RECPOS>(kHeaderSize + k * kBlockSize);
    if (detail::CheckedBlock* c = detail::checked_entry(at); c != nullptr && c->pos == at) c->pos = -1;
  }
}

void map_opened(int fd) {
  if (platform::FileMap* m = map_of(fd)) platform::map_file(fd, m);
  if (fd >= 0 && fd < kMapped) {
    written[fd] = grows[fd] = grown[fd] = false;
    written_end[fd] = maps[fd].known;
  }
  new_version(fd);
}

// The order of the transfers, as one hash over their kind, place and size.
void note_transfer(bool write, RECPOS pos, int count) {
  std::uint64_t t = detail::io.trail;
  for (std::uint64_t v : {std::uint64_t{write}, std::uint64_t(std::uint32_t(pos)), std::uint64_t(std::uint32_t(count))})
    t = util::fnv_step(t, v);
  detail::io.trail = t;
}

}  // namespace

std::uint64_t file_digest(const char* path) {
  int fd = platform::open_file(path, platform::kRead);
  if (fd < 0) return 0;
  std::uint64_t h = util::kFnvOffset;
  unsigned char buf[1 << 14];
  std::int64_t at = 0;
  for (long n; (n = platform::read_at(fd, buf, sizeof buf, at)) > 0; at += n)
    h = util::fnv1a(buf, static_cast<std::size_t>(n), h);
  platform::close_file(fd);
  return h;
}

void print_stop_line(int msg, RECPOS number) {
  std::printf("\n  %s - Record Number %ld\n", kErrorText[msg], static_cast<long>(number));
}

StopHandler set_stop_handler(StopHandler h) {
  StopHandler old = stop_handler;
  stop_handler = h ? h : default_stop;
  return old;
}

namespace detail {

void ERROR(int msg, RECPOS number) {
  stop_handler(msg, number);
  std::abort();  // a handler that returns breaks its contract
}

std::uint32_t file_version(int fd) { return fd >= 0 && fd < kMapped ? versions[fd] : 0; }

void new_versions() {
  for (int fd = 0; fd < kMapped; ++fd) new_version(fd);
}

void prefetch_block(RECPOS pos) { platform::map_prefetch(map_of(pci->ixfile), kBlockSize, pos); }

void READ_IF(RECPOS pos, void* buf, int count) {
  ++io.reads;
  note_transfer(false, pos, count);
  int fd = pci->ixfile;
  platform::FileMap* m = map_of(fd);
  const bool mapped = m != nullptr && m->base != nullptr;
  if (platform::map_read(m, buf, static_cast<std::size_t>(count), pos)) return;
  // A fault dropped the mapping: someone cut the file.
  if (mapped && m->base == nullptr) new_version(fd);
  auto* p = static_cast<unsigned char*>(buf);
  long got = pos < 0 ? -1 : transfer([&](long done) {
    return platform::read_at(fd, p + done, static_cast<std::size_t>(count - done), std::int64_t{pos} + done);
  }, count);
  if (got != count) ERROR(1, pos);
}

void WRITE_IF(int fd, RECPOS pos, const void* buf, int count) {
  ++io.writes;
  note_transfer(true, pos, count);
  forget_written(pos, count);
  platform::FileMap* m = map_of(fd);
  const bool mapped = m != nullptr && m->base != nullptr;
  const std::int64_t end = std::int64_t{pos} + count;
  // The header alone is written as it is: a file just made holds it and
  // nothing more, as it always did.
  if (mapped && pos >= kHeaderSize && grows[fd] && end > m->known) {
    grown[fd] = true;  // also when it fails: it may have grown by part of the step
    platform::map_grow_ahead(fd, m, end);
  }
  if (fd >= 0 && fd < kMapped && pos >= 0) written_end[fd] = std::max(written_end[fd], end);
  if (platform::map_write(m, buf, static_cast<std::size_t>(count), pos)) {
    if (fd >= 0 && fd < kMapped) written[fd] = true;
    return;
  }
  if (mapped && m->base == nullptr) new_version(fd);
  auto* p = static_cast<const unsigned char*>(buf);
  long put = pos < 0 ? -1 : transfer([&](long done) {
    return platform::write_at(fd, p + done, static_cast<std::size_t>(count - done), std::int64_t{pos} + done);
  }, count);
  if (fd >= 0 && fd < kMapped) written[fd] = true;
  if (put != count) ERROR(2, pos);
  platform::map_grown(map_of(fd), std::int64_t{pos} + count);
}

bool WROTE_IF(int fd) { return fd < 0 || fd >= kMapped || written[fd]; }

void grow_ahead(int fd) {
  if (platform::FileMap* m = map_of(fd); m != nullptr && m->base != nullptr) grows[fd] = true;
}

void cut_grown(int fd) {
  if (fd < 0 || fd >= kMapped || !grown[fd]) return;
  grown[fd] = false;
  // Only what was grown ahead goes: a file that someone cut shorter than
  // its writes stays so, for the length check to report.
  const std::int64_t size = platform::file_size(fd);
  if (size > written_end[fd] && !platform::map_cut(fd, map_of(fd), written_end[fd]))
    ERROR(2, static_cast<RECPOS>(written_end[fd]));
}

int CREAT_IF(const char* name) {
  int fd = platform::open_file(name, platform::kReadWrite | platform::kCreate | platform::kTruncate);
  if (fd < 0) ERROR(0, 0);
  map_opened(fd);
  return fd;
}

int OPEN_IF(const char* name) {
  // Without waiting: a FIFO at the name is refused below, not waited on.
  int fd = platform::open_file(name, platform::kReadWrite | platform::kNonBlock);
  // Files copied from old media are often read-only.  Reading them is all
  // a converter does; a write, should one come, fails with the write error.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = platform::open_file(name, platform::kRead | platform::kNonBlock);
  if (fd < 0) ERROR(0, 0);
  return ADOPT_IF(fd);
}

int ADOPT_IF(int fd) {
  // A device or FIFO is no index, whatever it would give when read.
  if (platform::kind_of(fd) != platform::Kind::kRegular) {
    platform::close_file(fd);
    errno = EINVAL;
    ERROR(0, 0);
  }
  map_opened(fd);
  return fd;
}

void CLOSE_IF(int fd) {
  if (platform::FileMap* m = map_of(fd)) platform::unmap_file(m);
  new_version(fd);
  if (platform::close_file(fd) != 0 && errno != EINTR) ERROR(2, 0);
}

void assert_failed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "btree: invariant broken: %s (%s:%d)\n", cond, file, line);
  std::abort();
}

}  // namespace detail
}  // namespace btree
