/*
 * Runs btree::check_file on an index and prints the outcome, either as a list of problems or as
 * size and fill figures. Both commands return 0 when the report is ok and 1 otherwise.
 */
#include <cinttypes>
#include <numeric>

#include "btree/check.h"
#include "convert/message.h"
#include "tools/bptool/file_commands.h"

namespace bptool {

int check(const char* path, std::FILE* out) {
  btree::CheckReport r = btree::check_file(path);
  for (const btree::CheckProblem& p : r.problems)
    std::fprintf(out, "%s: %s\n", convert::byte_position(p.block).c_str(), p.what.c_str());
  // Silence on a sound file reads as nothing done.
  if (r.ok())
    std::fprintf(out, "%s: sound, %s, %s\n", convert::shown(path).c_str(),
                 convert::count_of(r.stats.entries, "entry", "entries").c_str(),
                 convert::count_of(r.stats.levels, "level", "levels").c_str());
  std::fflush(out);
  return r.ok() ? 0 : 1;
}

int stats(const char* path, std::FILE* out) {
  btree::CheckReport r = btree::check_file(path);
  // A reference into r, so r must outlive the prints below.
  const btree::IndexStats& s = r.stats;
  std::fprintf(out, "levels: %d (header nl %d)\n", s.levels, s.nl);
  std::fprintf(out, "blocks in use per level:");
  for (long n : s.blocks_per_level) std::fprintf(out, " %ld", n);
  std::fprintf(out, "\n");
  // The 0L start makes the sum a long; a plain 0 would narrow each partial sum to int.
  std::fprintf(out, "blocks in use: %ld\n", std::accumulate(s.blocks_per_level.begin(), s.blocks_per_level.end(), 0L));
  std::fprintf(out, "free blocks: %ld\n", s.free_blocks);
  std::fprintf(out, "entries: %ld\n", s.entries);
  std::fprintf(out, "bytes used: %ld\n", s.bytes_used);
  // A fill() of 0.5 prints as 50.0%.
  std::fprintf(out, "fill factor: %.1f%%\n", 100.0 * s.fill());
  std::fprintf(out, "key length: min %d, mean %.1f, max %d\n", s.key_min, s.key_mean, s.key_max);
  std::fprintf(out, "file size: %" PRId64 "\n", s.file_size);
  // The figures above are printed for a damaged file too; only this line and the result 1 mark
  // them as such.
  if (!r.ok())
    std::fprintf(out, "damaged: %s (bptool check lists them)\n",
                 convert::count_of(static_cast<long long>(r.problems.size()), "problem", "problems").c_str());
  std::fflush(out);
  return r.ok() ? 0 : 1;
}

}  // namespace bptool
