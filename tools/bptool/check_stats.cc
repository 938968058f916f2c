#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "convert/advice.h"
#include "convert/message.h"
#include "convert/record.h"
#include "platform/file.h"
#include "tools/bptool/file_commands.h"
#include "tools/bptool/key_text.h"

namespace bptool {
namespace {

// The next step for a damaged index, on standard error: recover it, with
// the account's data file when one is known (set_account).
void advise(const char* path, long problems) {
  convert::note(path, "the index is damaged (%s); %s", convert::count_of(problems, "problem", "problems").c_str(),
                convert::repair_advice(path));
}

// A name that is no file: said in words, with what is there instead:
// the index files of the folder it names, which need not be this one.
bool missing(const char* path) {
  if (platform::exists_at(path)) return false;
  const bool here = platform::folder_prefix(path).empty();
  convert::note(path, "there is no such file; the index files of %s are listed by:%s", here ? "this folder" : "its folder",
                convert::command_lines({{convert::index_listing(path)}}).c_str());
  return true;
}

// What the data file says of a sound index's entries, one line each on
// out: a place that is no record's start, or past the end; a record two
// entries name (one of them names another bond's record); a key that is
// not its record's serial.  Memory: one bit per record of the data file.
long check_records(const char* path, const DataCheck& d, std::FILE* out) {
  std::int64_t size = 0;
  std::string why;
  const int fd = platform::open_regular(d.data, &size, &why);
  if (fd < 0) {
    convert::note(d.data, "%s", why.c_str());
    return -1;
  }
  const int len = d.layout->length;
  const std::int64_t records = size / len;
  std::vector<std::uint64_t> named(static_cast<std::size_t>(records / 64 + 1), 0);
  const std::string data = convert::shown(d.data);
  long problems = 0, entries = 0;
  auto say = [&](const btree::ENTRY& e, const std::string& what) {
    std::fprintf(out, "%s: the entry %ld\t%s %s\n", data.c_str(), static_cast<long>(e.recptr),
                 encode_key(entry_key(e)).c_str(), what.c_str());
    ++problems;
  };
  btree::IX_DESC ix{};
  convert::library_file(path);
  btree::open_index(path, &ix, 1);
  btree::first_key(&ix);
  btree::ENTRY e{};
  unsigned char rec[convert::kMaxRecord];
  while (btree::next_key(&e, &ix) == 1) {
    ++entries;
    if (e.recptr < 0 || e.recptr + std::int64_t{len} > size) {
      say(e, "names a place past the end of the file");
      continue;
    }
    if (e.recptr % len != 0) {
      say(e, "names a place that is not the start of a record");
      continue;
    }
    const auto n = static_cast<std::size_t>(e.recptr / len);
    std::uint64_t& word = named[n / 64];
    const std::uint64_t bit = std::uint64_t{1} << (n % 64);
    if (word & bit) say(e, "names a record another entry names too: one of them names another bond's record");
    word |= bit;
    if (platform::read_at(fd, rec, static_cast<std::size_t>(len), e.recptr) != len) {
      say(e, std::string("names a record that cannot be read: ") + std::strerror(errno));
      continue;
    }
    if (const std::string serial = convert::serial_key(rec, *d.layout); serial != entry_key(e))
      say(e, "has a key that is not its record's serial " + encode_key(serial));
  }
  btree::close_index(&ix);
  convert::library_file(nullptr);
  platform::close_file(fd);
  long long unnamed = records;
  for (std::uint64_t w : named) unnamed -= std::popcount(w);
  std::fprintf(out, "%s: %s, %lld named by no entry\n", data.c_str(),
               convert::count_of(records, "record", "records").c_str(), unnamed);
  return problems;
}

}  // namespace

int check(const char* path, std::FILE* out, const DataCheck* d) {
  if (missing(path)) return 1;
  btree::CheckReport r = btree::check_file(path);
  for (const btree::CheckProblem& p : r.problems)
    std::fprintf(out, "%s: %s\n", convert::byte_position(p.block).c_str(), p.what.c_str());
  // Silence on a sound file reads as nothing done.
  if (r.ok())
    std::fprintf(out, "%s: sound, %s, %s\n", convert::shown(path).c_str(),
                 convert::count_of(r.stats.entries, "entry", "entries").c_str(),
                 convert::count_of(r.stats.levels, "level", "levels").c_str());
  std::fflush(out);
  if (!r.ok()) {
    advise(path, static_cast<long>(r.problems.size()));
    return 1;
  }
  if (!d) return 0;
  const long problems = check_records(path, *d, out);
  std::fflush(out);
  if (problems > 0) advise(path, problems);
  return problems == 0 ? 0 : 1;
}

int stats(const char* path, std::FILE* out) {
  if (missing(path)) return 1;
  btree::CheckReport r = btree::check_file(path);
  const btree::IndexStats& s = r.stats;
  std::fprintf(out, "levels: %d (header nl %d)\n", s.levels, s.nl);
  std::fprintf(out, "blocks in use per level:");
  for (long n : s.blocks_per_level) std::fprintf(out, " %ld", n);
  std::fprintf(out, "\n");
  std::fprintf(out, "blocks in use: %ld\n", std::accumulate(s.blocks_per_level.begin(), s.blocks_per_level.end(), 0L));
  std::fprintf(out, "free blocks: %ld\n", s.free_blocks);
  std::fprintf(out, "entries: %ld\n", s.entries);
  std::fprintf(out, "bytes used: %ld\n", s.bytes_used);
  std::fprintf(out, "fill factor: %.1f%%\n", 100.0 * s.fill());
  std::fprintf(out, "key length: min %d, mean %.1f, max %d\n", s.key_min, s.key_mean, s.key_max);
  std::fprintf(out, "file size: %" PRId64 "\n", s.file_size);
  if (!r.ok())
    std::fprintf(out, "damaged: %s (bptool check lists them)\n",
                 convert::count_of(static_cast<long long>(r.problems.size()), "problem", "problems").c_str());
  std::fflush(out);
  if (!r.ok()) advise(path, static_cast<long>(r.problems.size()));
  return r.ok() ? 0 : 1;
}

}  // namespace bptool
