// The peak memory of bptool recover on large crafted files: an index of
// full leaf blocks (53 entries each, keys of 10 characters) of 16, 64 and
// 256 MiB, alone and with a data file whose 24-byte records hold the
// keys' serials.  Each iteration runs the built program as the user does
// and measures its memory: anon_MiB, the peak of its own memory (heap and
// stacks: RssAnon, sampled every 2 ms), and peak_MiB, the system's peak
// resident size, which also counts the pages of the files it maps (the
// index library maps the index it builds: those are the page cache, not
// the program's).  The time is the program's whole run.  The goal is a
// bound, not a speed: its own memory must not grow with the file (under
// 64 MiB for any input).
//
//   build/bench/recover_bench [--benchmark_filter=...]
//   BPTOOL=/path/to/other/bptool build/bench/recover_bench   # another build
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/main.h"
#include "bench/peak.h"
#include "bench/scratch.h"
#include "btree/btree.h"
#include "btree/endian.h"

namespace bench {
namespace {

constexpr int kRec = 24;
constexpr int kKeyChars = 10;

std::string serial(long i) {
  char s[16];
  std::snprintf(s, sizeof s, "K%09ld", i);
  return s;
}

struct Files {
  std::string idx, dat;
  long entries = 0;
};

// An index of mib MiB: an empty root, then full leaves, the entries in
// key order; and the data file they name.
const Files& files(int mib) {
  static std::map<int, Files> made;
  auto [it, fresh] = made.try_emplace(mib);
  Files& f = it->second;
  if (!fresh) return f;
  f.idx = scratch_path("crafted-" + std::to_string(mib) + ".idx");
  f.dat = scratch_path("crafted-" + std::to_string(mib) + ".dat");
  std::FILE* idx = std::fopen(f.idx.c_str(), "wb");
  std::FILE* dat = std::fopen(f.dat.c_str(), "wb");
  if (!idx || !dat) std::exit(1);
  unsigned char head[btree::kHeaderSize] = {};
  btree::store_le32(head, 0);                // brec
  btree::store_le16(head + 4, 0);            // bend: the root is empty
  btree::store_le32(head + 6, -1);           // p0: a leaf
  btree::store_le32(head + 1024, -1);        // ff: no free block
  btree::store_le16(head + 1028, 1);         // nl
  std::fwrite(head, 1, sizeof head, idx);
  const long blocks = (std::int64_t{mib} << 20) / btree::kBlockSize;
  const int per_block = btree::kEntryArea / (btree::kEntryOverhead + kKeyChars);
  unsigned char rec[kRec];
  for (long b = 0; b < blocks; ++b) {
    unsigned char blk[btree::kBlockSize] = {};
    const auto at = static_cast<btree::RECPOS>(btree::kHeaderSize + b * btree::kBlockSize);
    btree::store_le32(blk, at);
    btree::store_le32(blk + 6, -1);
    int o = 10;
    for (int i = 0; i < per_block; ++i, ++f.entries) {
      const std::string k = serial(f.entries);
      btree::store_le32(blk + o, -1);
      btree::store_le32(blk + o + 4, static_cast<btree::RECPOS>(f.entries * kRec));
      std::memcpy(blk + o + 8, k.data(), k.size() + 1);
      o += btree::kEntryOverhead + kKeyChars;
      std::memset(rec, 0, sizeof rec);
      std::memcpy(rec, k.data(), k.size());
      std::memcpy(rec + 12, "100", 3);
      std::memcpy(rec + 18, "89", 2);
      std::memcpy(rec + 21, "5", 1);
      std::fwrite(rec, 1, sizeof rec, dat);
    }
    btree::store_le16(blk + 4, static_cast<std::uint16_t>(o - 10));
    std::fwrite(blk, 1, sizeof blk, idx);
  }
  if (std::fclose(idx) != 0 || std::fclose(dat) != 0) std::exit(1);
  return f;
}

const char* bptool_path() {
  const char* p = std::getenv("BPTOOL");
  return p && *p ? p : BPTOOL_PATH;
}

void recover(benchmark::State& state) {
  const int mib = static_cast<int>(state.range(0));
  const bool with_data = state.range(1) != 0;
  const Files& f = files(mib);
  const std::string out = scratch_path("recovered.idx");
  Peak peak;
  for (auto _ : state) {
    std::filesystem::remove(out);
    std::vector<std::string> args{"recover", f.idx, "-o", out};
    if (with_data) args.insert(args.end(), {"--v7", "--data", f.dat});
    const Peak p = run_peak(bptool_path(), args);
    if (p.status != 0) {
      state.SkipWithError("bptool recover failed");
      return;
    }
    peak.rss_kib = std::max(peak.rss_kib, p.rss_kib);
    peak.anon_kib = std::max(peak.anon_kib, p.anon_kib);
  }
  std::filesystem::remove(out);
  state.counters["peak_MiB"] = static_cast<double>(peak.rss_kib) / 1024;
  state.counters["anon_MiB"] = static_cast<double>(peak.anon_kib) / 1024;
  state.counters["entries"] = static_cast<double>(f.entries);
}

void register_all() {
  for (int mib : {16, 64, 256})
    for (int data : {0, 1})
      benchmark::RegisterBenchmark("recover", recover)
          ->Args({mib, data})
          ->ArgNames({"index_MiB", "data"})
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv, bench::register_all); }
