// bptool recover: damaged copies of one sound three-level account, each with
// the bonds that must come back worked out from which blocks were damaged;
// the data-file cross-check; sound files coming back as they were; and the
// promise that nothing is ever replaced or left half-made.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "btree/check.h"
#include "platform/path.h"
#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"
#include "tests/tools/sample_index.h"
#include "tools/bptool/recover.h"

namespace {

namespace fs = std::filesystem;
using testutil::run_bptool;
using Bond = std::pair<std::string, btree::RECPOS>;  // key, recptr
using Bytes = std::vector<unsigned char>;

constexpr int kRec = 24;

// What a file's blocks hold, read block by block without the library.
struct Shape {
  std::map<btree::RECPOS, std::vector<Bond>> entries;  // in-use blocks
  std::map<btree::RECPOS, int> depth;                  // reached from the root
  std::set<btree::RECPOS> free;
  std::vector<btree::RECPOS> at_depth(int d) const {
    std::vector<btree::RECPOS> v;
    for (auto [pos, dd] : depth)
      if (dd == d) v.push_back(pos);
    return v;
  }
};

std::vector<Bond> block_entries(const Bytes& f, btree::RECPOS at) {
  btree::BLOCK b;
  std::memcpy(&b, f.data() + at, btree::kBlockSize);
  std::vector<Bond> v;
  for (int o = 0; o < b.bend();) {
    std::string k(reinterpret_cast<const char*>(b.entries() + o + 8));
    v.push_back({k, btree::load_le32(b.entries() + o + 4)});
    o += 9 + static_cast<int>(k.size());
  }
  return v;
}

btree::RECPOS p0_of(const Bytes& f, btree::RECPOS at) { return btree::load_le32(f.data() + at + 6); }

Shape shape_of(const Bytes& f) {
  Shape s;
  std::vector<std::pair<btree::RECPOS, int>> todo{{0, 0}};
  while (!todo.empty()) {
    auto [at, d] = todo.back();
    todo.pop_back();
    s.depth[at] = d;
    s.entries[at] = block_entries(f, at);
    if (p0_of(f, at) == -1) continue;
    todo.push_back({p0_of(f, at), d + 1});
    btree::BLOCK b;
    std::memcpy(&b, f.data() + at, btree::kBlockSize);
    for (int o = 0; o < b.bend();) {
      todo.push_back({btree::load_le32(b.entries() + o), d + 1});
      o += 9 + static_cast<int>(std::strlen(reinterpret_cast<const char*>(b.entries() + o + 8)));
    }
  }
  for (btree::RECPOS at = 1030; at + 1024 <= static_cast<long>(f.size()); at += 1024)
    if (p0_of(f, at) == -2) s.free.insert(at);
  return s;
}

// Offset in the file of the entry area of the block at `at`, entry n.
int entry_at(const Bytes& f, btree::RECPOS at, int n) {
  int o = 0;
  for (int i = 0; i < n; ++i) o += 9 + static_cast<int>(std::strlen(reinterpret_cast<const char*>(f.data() + at + 10 + o + 8)));
  return at + 10 + o;
}

void put32(Bytes& f, std::size_t at, std::int32_t v) { btree::store_le32(f.data() + at, v); }

// Every entry of an index with its count: a pair written twice shows.
using Bonds = std::multiset<Bond>;

Bonds index_bonds(const std::string& path) {
  Bonds out;
  btree::IX_DESC ix{};
  btree::open_index(path.c_str(), &ix, 1);
  btree::ENTRY e{};
  while (btree::next_key(&e, &ix) == 1) out.insert({e.key, e.recptr});
  btree::close_index(&ix);
  btree::reset_module();
  return out;
}

// What recover must write: each pair of the set once.
Bonds each_once(const std::set<Bond>& s) { return Bonds(s.begin(), s.end()); }

std::string serial_of(int i) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "C%09d", i * 7919);
  return serial;
}

// The sound account: 3000 bonds in a data file, keyed by serial, added in
// random order and a tenth deleted again, so that the index has three
// levels and blocks on its free list.
class Recover : public testutil::ScratchDir {
 protected:
  static void SetUpTestSuite() {
    std::mt19937 rng(7);
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    Bytes data(3000 * kRec, 0);
    fixture_dir_ = fs::temp_directory_path() / ("recover-fixture-" + std::to_string(::getpid()));
    fs::create_directories(fixture_dir_);
    btree::IX_DESC ix{};
    std::string idx = (fixture_dir_ / "sound.idx").string();
    btree::make_index(idx.c_str(), &ix, 0);
    for (int i : order) {
      std::string serial = serial_of(i);
      std::memcpy(data.data() + i * kRec, serial.data(), serial.size());
      std::memcpy(data.data() + i * kRec + 12, "100", 3);
      std::memcpy(data.data() + i * kRec + 18, "89", 2);
      std::memcpy(data.data() + i * kRec + 21, "5", 1);
      btree::ENTRY e = testutil::entry(serial, i * kRec);
      btree::add_key(&e, &ix);
    }
    for (int n = 0; n < 300; ++n) {
      int i = order[static_cast<std::size_t>(n * 7)];
      btree::ENTRY e = testutil::entry(serial_of(i), i * kRec);
      btree::delete_key(&e, &ix);
    }
    btree::close_index(&ix);
    btree::reset_module();
    testutil::write_file((fixture_dir_ / "bonds.dat").string(), data);
  }
  static void TearDownTestSuite() { fs::remove_all(fixture_dir_); }

  void SetUp() override {
    ScratchDir::SetUp();
    sound_ = testutil::read_file((fixture_dir_ / "sound.idx").string());
    data_ = testutil::read_file((fixture_dir_ / "bonds.dat").string());
    testutil::write_file("bonds.dat", data_);
    shape_ = shape_of(sound_);
    for (auto& [pos, v] : shape_.entries) all_.insert(v.begin(), v.end());
  }

  // The bonds of every in-use block but the lost ones.
  std::set<Bond> all_but(const std::set<btree::RECPOS>& lost) const {
    std::set<Bond> out;
    for (auto& [pos, v] : shape_.entries)
      if (!lost.count(pos)) out.insert(v.begin(), v.end());
    return out;
  }

  static fs::path fixture_dir_;
  Bytes sound_, data_;
  Shape shape_;
  std::set<Bond> all_;
};
fs::path Recover::fixture_dir_;

TEST_F(Recover, TheFixtureIsTheShapeTheTableAssumes) {
  EXPECT_TRUE(btree::check_file((fixture_dir_ / "sound.idx").string().c_str()).ok());
  EXPECT_EQ(shape_.at_depth(3).size(), 0u);
  EXPECT_GE(shape_.at_depth(1).size(), 2u);
  EXPECT_GE(shape_.at_depth(2).size(), 7u);
  EXPECT_GE(shape_.free.size(), 2u);
  EXPECT_EQ(all_.size(), 2700u);
}

struct Damage {
  const char* name;
  // Damages f; returns the blocks whose bonds are lost with them.
  std::function<std::set<btree::RECPOS>(Bytes& f, const Shape& s)> make;
};

// Blocks whose entries lie past a cut at n bytes.
std::set<btree::RECPOS> cut_off(Bytes& f, const Shape& s, std::size_t n) {
  std::set<btree::RECPOS> lost;
  for (auto& [pos, v] : s.entries) {
    int bend = btree::load_le16(f.data() + pos + 4);
    if (static_cast<std::size_t>(pos) + 10 + static_cast<std::size_t>(bend) > n) lost.insert(pos);
  }
  f.resize(n);
  return lost;
}

const Damage kDamage[] = {
    {"cut to 8 bytes", [](Bytes& f, const Shape& s) { return cut_off(f, s, 8); }},
    {"cut inside the header", [](Bytes& f, const Shape& s) { return cut_off(f, s, 1027); }},
    {"cut after the first block", [](Bytes& f, const Shape& s) { return cut_off(f, s, 2054); }},
    {"cut inside a block's header", [](Bytes& f, const Shape& s) { return cut_off(f, s, 1030 + 1024 * 20 + 7); }},
    {"cut in the middle of a block", [](Bytes& f, const Shape& s) { return cut_off(f, s, 1030 + 1024 * 40 + 300); }},
    {"cut at half the file", [](Bytes& f, const Shape& s) { return cut_off(f, s, f.size() / 2); }},
    {"last byte cut", [](Bytes& f, const Shape& s) { return cut_off(f, s, f.size() - 1); }},
    {"child pointer moved to another block",
     [](Bytes& f, const Shape& s) {
       put32(f, 6, s.at_depth(2)[5]);  // root's p0 now names a leaf
       return std::set<btree::RECPOS>{};
     }},
    {"child pointer with a flipped top bit",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS mid = s.at_depth(1)[0];
       std::size_t e = static_cast<std::size_t>(entry_at(f, mid, 0));
       f[e + 3] ^= 0x80;  // the interior block now fails its check
       return std::set<btree::RECPOS>{mid};
     }},
    {"a child shared by two parents",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS a = s.at_depth(1)[0], b = s.at_depth(1)[1];
       put32(f, static_cast<std::size_t>(b) + 6, p0_of(f, a));
       return std::set<btree::RECPOS>{};
     }},
    {"a cycle",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS a = s.at_depth(1)[0];
       put32(f, static_cast<std::size_t>(entry_at(f, a, 0)), a);  // names itself
       return std::set<btree::RECPOS>{};
     }},
    {"free list into used blocks",
     [](Bytes& f, const Shape& s) {
       put32(f, 1024, s.at_depth(2)[0]);
       put32(f, static_cast<std::size_t>(*s.free.begin()), s.at_depth(1)[0]);
       return std::set<btree::RECPOS>{};
     }},
    {"a leaf copied over a free block",  // each of its pairs found twice, kept once
     [](Bytes& f, const Shape& s) {
       const auto leaf = static_cast<std::size_t>(s.at_depth(2)[2]);
       std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(leaf), 1024,
                   f.begin() + *s.free.begin());
       return std::set<btree::RECPOS>{};
     }},
    {"zeroed root",
     [](Bytes& f, const Shape&) {
       std::fill(f.begin(), f.begin() + 1024, 0);
       return std::set<btree::RECPOS>{0};
     }},
    {"wrong level count", [](Bytes& f, const Shape&) {
       btree::store_le16(f.data() + 1028, 7);
       return std::set<btree::RECPOS>{};
     }},
    {"flipped bend",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS leaf = s.at_depth(2)[3];
       f[static_cast<std::size_t>(leaf) + 5] ^= 0x04;  // bend + 1024
       return std::set<btree::RECPOS>{leaf};
     }},
    // The field is signed: a flipped high bit reads as a negative bend,
    // which salvage reads to the end of the entry area as any bend out of
    // range.
    {"bend with its high bit flipped",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS leaf = s.at_depth(2)[3];
       f[static_cast<std::size_t>(leaf) + 5] ^= 0x80;
       return std::set<btree::RECPOS>{leaf};
     }},
    {"flipped brec",
     [](Bytes& f, const Shape& s) {
       f[static_cast<std::size_t>(s.at_depth(2)[4])] ^= 0x10;  // kept: its entries are sound
       return std::set<btree::RECPOS>{};
     }},
    {"leaf entry with a child pointer",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS leaf = s.at_depth(2)[6];
       put32(f, static_cast<std::size_t>(entry_at(f, leaf, 2)), 5);
       return std::set<btree::RECPOS>{leaf};
     }},
};

TEST_F(Recover, GetsBackEveryBondOfTheUndamagedBlocks) {
  std::ostringstream share;
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.name);
    Bytes f = sound_;
    std::set<btree::RECPOS> lost = d.make(f, shape_);
    testutil::write_file("d.idx", f);
    fs::remove("new.idx");
    auto r = run_bptool({"recover", "d.idx", "-o", "new.idx"});
    std::set<Bond> want = all_but(lost);
    if (want.empty()) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find("nothing could be salvaged"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists("new.idx"));
    } else {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(btree::check_file("new.idx").ok());
      EXPECT_EQ(index_bonds("new.idx"), each_once(want));
      EXPECT_NE(r.err.find("new.idx: " + std::to_string(want.size()) + (want.size() == 1 ? " entry" : " entries") + " written"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(testutil::read_file("d.idx"), f);  // only read
    share << "  " << d.name << ": " << want.size() << " of " << all_.size() << "\n";
  }
  std::printf("bonds recovered per damaged file:\n%s", share.str().c_str());
}

// Damage the table above leaves out because, without the data file, the
// damaged key comes back as it is.
const Damage kKeyDamage[] = {
    {"flipped key byte",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS leaf = s.at_depth(2)[2];
       f[static_cast<std::size_t>(entry_at(f, leaf, 3)) + 8 + 4] ^= 0x40;
       return std::set<btree::RECPOS>{};
     }},
    {"flipped key bytes in an interior block",
     [](Bytes& f, const Shape& s) {
       btree::RECPOS mid = s.at_depth(1)[1];
       std::size_t e = static_cast<std::size_t>(entry_at(f, mid, 1)) + 8;
       f[e + 2] ^= 0x01;
       f[e + 7] ^= 0x02;
       return std::set<btree::RECPOS>{};
     }},
    // Two neighbours whose keys are a digit off one record's serial, both
    // naming it: that record once in the new index, not twice.
    {"two damaged keys naming one record",
     [](Bytes& f, const Shape& s) {
       const btree::RECPOS leaf = s.at_depth(2)[4];
       int n = 0;
       while (f[static_cast<std::size_t>(entry_at(f, leaf, n)) + 8 + 9] > '7') ++n;
       const auto a = static_cast<std::size_t>(entry_at(f, leaf, n)), b = static_cast<std::size_t>(entry_at(f, leaf, n + 1));
       const std::int32_t record = btree::load_le32(f.data() + a + 4);
       std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(a) + 8, 10, f.begin() + static_cast<std::ptrdiff_t>(b) + 8);
       f[a + 8 + 9] += 1;  // still in order: a < b < the entry after b
       f[b + 8 + 9] += 2;
       put32(f, b + 4, record);
       return std::set<btree::RECPOS>{};
     }},
};

// With the data file as the witness every bond whose entry's record
// position survives comes back, under its record's serial, whatever the
// block around it; with --add-unnamed every bond of the data file does
// but for those entries of free blocks name (deleted bonds, most likely).
// No entry comes back that names a record the data file does not hold.
TEST_F(Recover, WithTheDataFileEveryIntactBondComesBack) {
  std::vector<const Damage*> cases;
  for (const Damage& d : kDamage) cases.push_back(&d);
  for (const Damage& d : kKeyDamage) cases.push_back(&d);
  auto serial_at = [this](btree::RECPOS at) {
    return std::string(reinterpret_cast<const char*>(data_.data() + at));
  };
  std::ostringstream share;
  for (const Damage* d : cases) {
    SCOPED_TRACE(d->name);
    Bytes f = sound_;
    d->make(f, shape_);
    testutil::write_file("d.idx", f);
    // The entries whose position (and the key's end) are still the sound
    // file's bytes, by their record's serial; and what free blocks name.
    std::set<Bond> intact;
    std::set<btree::RECPOS> stale;
    auto each = [&](btree::RECPOS at, const std::function<void(std::size_t off, const Bond&)>& fn) {
      int o = 0;
      for (const Bond& b : block_entries(sound_, at)) {
        fn(static_cast<std::size_t>(at) + 10 + static_cast<std::size_t>(o), b);
        o += 9 + static_cast<int>(b.first.size());
      }
    };
    for (auto& [at, v] : shape_.entries)
      each(at, [&](std::size_t off, const Bond& b) {
        const std::size_t end = off + 9 + b.first.size();
        if (end <= f.size() && std::equal(f.begin() + static_cast<long>(off) + 4, f.begin() + static_cast<long>(off) + 8,
                                          sound_.begin() + static_cast<long>(off) + 4) && f[end - 1] == 0)
          intact.insert({serial_at(b.second), b.second});
      });
    for (btree::RECPOS at : shape_.free)
      each(at, [&](std::size_t off, const Bond& b) {
        if (off + 9 + b.first.size() <= f.size()) stale.insert(b.second);
      });
    auto names_its_record = [&](const Bonds& back) {
      if (std::set<Bond>(back.begin(), back.end()).size() != back.size())
        return ::testing::AssertionFailure() << "a pair comes back twice";
      for (const Bond& b : back)
        if (b.second < 0 || b.second % kRec != 0 || b.second + kRec > static_cast<long>(data_.size()) ||
            serial_at(b.second) != b.first)
          return ::testing::AssertionFailure() << b.first << " at " << b.second;
      return ::testing::AssertionSuccess();
    };

    fs::remove("new.idx");
    auto r = run_bptool({"recover", "--v7", "--data", "bonds.dat", "d.idx", "-o", "new.idx"});
    Bonds back;
    if (intact.empty()) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
    } else {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      back = index_bonds("new.idx");
    }
    EXPECT_TRUE(std::includes(back.begin(), back.end(), intact.begin(), intact.end()))
        << back.size() << " back, " << intact.size() << " intact\n" << r.err;
    EXPECT_TRUE(names_its_record(back));
    std::set<btree::RECPOS> named;
    for (const Bond& b : back) named.insert(b.second);
    EXPECT_NE(r.err.find("bonds.dat holds 3000 records; the index names " + std::to_string(named.size())),
              std::string::npos) << r.err;
    // The last line says when records that may be bonds are not in it.
    long left = 0;
    for (btree::RECPOS at = 0; at < 3000 * kRec; at += kRec) left += !named.count(at) && !stale.count(at);
    if (!intact.empty()) {
      EXPECT_EQ(r.err.find(std::to_string(left) + " records of bonds.dat that no entry names are not in it: run "
                           "again with --add-unnamed") != std::string::npos, left > 0) << r.err;
    }

    fs::remove("all.idx");
    r = run_bptool({"recover", "--v7", "--data", "bonds.dat", "--add-unnamed", "d.idx", "-o", "all.idx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Bonds all_back = index_bonds("all.idx");
    EXPECT_TRUE(names_its_record(all_back));
    EXPECT_TRUE(std::includes(all_back.begin(), all_back.end(), back.begin(), back.end()));
    // Every record of the data file is back unless a free block names it.
    long missing = 0;
    std::set<btree::RECPOS> all_named;
    for (const Bond& b : all_back) all_named.insert(b.second);
    for (btree::RECPOS at = 0; at < 3000 * kRec; at += kRec)
      if (!all_named.count(at) && !stale.count(at)) ++missing;
    EXPECT_EQ(missing, 0);
    long live = 0;
    for (const Bond& b : all_) live += all_back.count(b);
    share << "  " << d->name << ": " << back.size() << " (" << live << " of " << all_.size()
          << " live bonds with --add-unnamed, " << all_back.size() << " in all)\n";
  }
  std::printf("bonds recovered with --data, of 3000 records:\n%s", share.str().c_str());
}

// The spools recover's entries go through give the same index when they
// hold almost nothing in memory and merge hundreds of runs.
TEST_F(Recover, ATinySpoolBudgetGivesTheSameIndex) {
  Bytes f = sound_;
  kDamage[8].make(f, shape_);     // a rejected interior block
  kKeyDamage[0].make(f, shape_);  // a key made again
  testutil::write_file("d.idx", f);
  const std::vector<std::vector<std::string>> variants = {
      {}, {"--v7", "--data", "bonds.dat"}, {"--v7", "--data", "bonds.dat", "--add-unnamed"},
      {"--no-dup", "--include-free", "--v7", "--data", "bonds.dat", "--add-unnamed"}};
  std::FILE* sink = std::fopen("report.txt", "w");
  ASSERT_NE(sink, nullptr);
  for (const auto& v : variants) {
    std::string name;
    for (const std::string& a : v) name += a + " ";
    SCOPED_TRACE(name);
    fs::remove("big.idx");
    fs::remove("tiny.idx");
    std::vector<std::string> args{"recover", "d.idx", "-o", "big.idx"};
    args.insert(args.end(), v.begin(), v.end());
    ASSERT_EQ(run_bptool(args).exit_code, 0);
    bptool::RecoverOptions o;
    o.damaged = "d.idx";
    o.out = "tiny.idx";
    o.spool_budget = 200;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == "--v7") o.record_size = kRec;
      if (v[i] == "--data") o.data = v[++i].c_str();
      if (v[i] == "--add-unnamed") o.add_unnamed = true;
      if (v[i] == "--no-dup") o.no_dup = true;
      if (v[i] == "--include-free") o.include_free = true;
    }
    ASSERT_EQ(bptool::recover(o, sink, sink), 0);
    EXPECT_EQ(testutil::read_file("tiny.idx"), testutil::read_file("big.idx"));
  }
  std::fclose(sink);
}

// No index at all: every bond record of the data file, keyed by its serial.
TEST_F(Recover, MakesAnIndexFromTheDataFileAlone) {
  Bytes data = data_;
  std::memset(data.data() + 7 * kRec, 0, kRec);  // a record that holds no bond
  testutil::write_file("bonds.dat", data);
  auto r = run_bptool({"recover", "--data", "bonds.dat", "--v7", "-o", "new.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Bonds want;
  for (btree::RECPOS at = 0; at < 3000 * kRec; at += kRec)
    if (at != 7 * kRec) want.insert({std::string(reinterpret_cast<const char*>(data.data() + at)), at});
  EXPECT_EQ(index_bonds("new.idx"), want);
  EXPECT_TRUE(btree::check_file("new.idx").ok());
  EXPECT_NE(r.err.find("bonds.dat holds 3000 records"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2999 bond records added, 1 record that holds no bond left out"),
            std::string::npos) << r.err;
  // Without a bond layout there is no key to make.
  r = run_bptool({"recover", "--data", "bonds.dat", "--record-size", "8", "-o", "x.idx"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_FALSE(fs::exists("x.idx"));
}

// Random bytes over the sound file: every bond of a block left untouched
// comes back, and what is built passes the check.
TEST_F(Recover, RandomDamageLosesOnlyTheDamagedBlocks) {
  long got = 0, total = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Bytes f = sound_;
    std::set<btree::RECPOS> touched;
    for (int n = 0; n < 40; ++n) {
      std::size_t at = rng() % f.size();
      f[at] = static_cast<unsigned char>(rng());
      touched.insert(at < 1030 ? 0 : static_cast<btree::RECPOS>(1030 + (at - 1030) / 1024 * 1024));
    }
    testutil::write_file("d.idx", f);
    fs::remove("new.idx");
    auto r = run_bptool({"recover", "--include-free", "d.idx", "-o", "new.idx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(btree::check_file("new.idx").ok());
    const Bonds back = index_bonds("new.idx");
    for (Bond b : all_but(touched)) EXPECT_EQ(back.count(b), 1u) << b.first;
    for (const Bond& b : back) EXPECT_EQ(back.count(b), 1u) << b.first;
    for (const Bond& b : all_) got += static_cast<long>(back.count(b));
    total += static_cast<long>(all_.size());
  }
  std::printf("random damage (40 bytes, 12 seeds): %ld of %ld bonds recovered\n", got, total);
}

TEST_F(Recover, FreeBlocksOnlyOnRequest) {
  testutil::write_file("d.idx", sound_);
  auto r = run_bptool({"recover", "d.idx", "-o", "new.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(index_bonds("new.idx"), each_once(all_));
  EXPECT_NE(r.err.find(std::to_string(shape_.free.size()) + " free blocks left out"), std::string::npos) << r.err;
  std::set<Bond> stale;
  for (btree::RECPOS at : shape_.free)
    for (Bond b : block_entries(sound_, at)) stale.insert(b);
  r = run_bptool({"recover", "--include-free", "d.idx", "-o", "with-free.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<Bond> want = all_;
  ASSERT_LT(want.size(), all_.size() + stale.size());  // some stale pairs are still in use
  want.insert(stale.begin(), stale.end());
  EXPECT_EQ(index_bonds("with-free.idx"), each_once(want));
}

// The data file as the witness: an entry off a record boundary or past the
// end of a cut data file is left out; an entry whose record holds another
// serial gets that serial as its key when the record is a bond, and is
// left out when it is not.
// An entry of a sound block whose record position is damaged (off a
// record, past the end, onto another bond's record) gets its record back
// when exactly one record no entry names holds its key as serial; never
// when two could be it.
TEST_F(Recover, AnEntryWhosePositionIsDamagedGetsItsRecordBack) {
  const btree::RECPOS leaf = shape_.at_depth(2)[1];
  const Bond lost = shape_.entries[leaf][2];
  std::set<btree::RECPOS> named;
  for (const Bond& b : all_) named.insert(b.second);
  btree::RECPOS spare = 0;  // a record no entry names
  while (named.count(spare)) spare += kRec;
  const struct {
    const char* name;
    btree::RECPOS moved_to;
    bool twice;  // another record no entry names holds the same serial
    bool found;
  } cases[] = {
      {"off a record boundary", lost.second + 1, false, true},
      {"onto another bond's record", lost.second + 7 * kRec, false, true},
      {"past the end", 3000 * kRec + 48, false, true},
      {"off a boundary, and two records could be it", lost.second + 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = sound_;
    put32(f, static_cast<std::size_t>(entry_at(f, leaf, 2)) + 4, c.moved_to);
    testutil::write_file("d.idx", f);
    Bytes data = data_;
    if (c.twice) std::copy_n(data.begin() + lost.second, kRec, data.begin() + spare);
    testutil::write_file("d.dat", data);
    fs::remove("new.idx");
    auto r = run_bptool({"recover", "--v7", "--data", "d.dat", "d.idx", "-o", "new.idx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bonds back = index_bonds("new.idx");
    EXPECT_EQ(std::count(back.begin(), back.end(), lost), c.found ? 1 : 0) << r.err;
    EXPECT_EQ(r.err.find("found again " + std::to_string(lost.second) + "\t" + lost.first) != std::string::npos,
              c.found)
        << r.err;
    // Nothing else is made of it: no other pair with its key.
    for (const Bond& b : back) {
      if (b.first == lost.first) {
        EXPECT_EQ(b, lost);
      }
    }
  }
}

// bptool check --data: a sound tree whose entries the data file
// contradicts is damaged, each entry said; never for a scratch index.
TEST_F(Recover, CheckWithTheDataFileListsTheEntriesItContradicts) {
  const btree::RECPOS leaf = shape_.at_depth(2)[1];
  Bytes f = sound_;
  const Bond off = shape_.entries[leaf][1], moved = shape_.entries[leaf][2], past = shape_.entries[leaf][3],
             renamed = shape_.entries[leaf][4];
  put32(f, static_cast<std::size_t>(entry_at(f, leaf, 1)) + 4, off.second + 1);
  put32(f, static_cast<std::size_t>(entry_at(f, leaf, 2)) + 4, renamed.second);
  put32(f, static_cast<std::size_t>(entry_at(f, leaf, 3)) + 4, 3000 * kRec);
  testutil::write_file("d.idx", f);
  Bytes data = data_;
  data[static_cast<std::size_t>(renamed.second) + 1] = 'x';  // upper-cased it is still not the key
  testutil::write_file("d.dat", data);
  auto r = run_bptool({"check", "--data", "d.dat", "--v7", "d.idx"});
  EXPECT_EQ(r.exit_code, 1);
  auto said = [&](const Bond& b, btree::RECPOS at, const std::string& what) {
    return r.out.find("d.dat: the entry " + std::to_string(at) + "\t" + b.first + " " + what) != std::string::npos;
  };
  EXPECT_TRUE(said(off, off.second + 1, "names a place that is not the start of a record")) << r.out;
  EXPECT_TRUE(said(past, 3000 * kRec, "names a place past the end of the file")) << r.out;
  EXPECT_TRUE(r.out.find("names a record another entry names too") != std::string::npos) << r.out;
  EXPECT_TRUE(said(moved, renamed.second, "has a key that is not its record's serial")) << r.out;
  EXPECT_TRUE(said(renamed, renamed.second, "has a key that is not its record's serial")) << r.out;
  // bptool, with its folder when the PATH does not hold it.
  const std::string tool = platform::kPathStyle == platform::PathStyle::windows ? "bptool.exe" : "bptool";
  EXPECT_NE(r.err.find(tool + " recover d.idx -o d-recovered.idx --v7 --data d.dat\n"), std::string::npos) << r.err;
  // The sound file and its data: sound, and what the data file holds.
  r = run_bptool({"check", "--data=bonds.dat", "--v7", "d.idx"});  // the option's other form
  EXPECT_EQ(r.exit_code, 1) << r.err;
  testutil::write_file("s.idx", sound_);
  r = run_bptool({"check", "--data", "bonds.dat", "--v7", "s.idx"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("bonds.dat: 3000 records, " + std::to_string(3000 - all_.size()) + " named by no entry\n"),
            std::string::npos)
      << r.out;
  // Without the layout, or for a scratch index: refused, nothing read.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"check", "--data", "bonds.dat", "s.idx"}, {"check", "--v5", "s.idx"},
           {"check", "--data", "bonds.dat", "--v7", "sort.idx"}}) {
    r = run_bptool(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
  }
}

TEST_F(Recover, ChecksEntriesAgainstTheDataFile) {
  Bytes f = sound_;
  // One entry off a record boundary.
  btree::RECPOS leaf = shape_.at_depth(2)[0];
  std::size_t e = static_cast<std::size_t>(entry_at(f, leaf, 1));
  Bond off = shape_.entries[leaf][1];
  put32(f, e + 4, off.second + 1);
  testutil::write_file("d.idx", f);
  // One record with another serial, one that is no bond (its month is
  // gone) with another serial, and the file cut after 2000 records.
  Bytes data = data_;
  Bond other = *std::next(all_.begin(), 10), wrong = *std::next(all_.begin(), 20);
  data[static_cast<std::size_t>(other.second) + 3] ^= 1;
  data[static_cast<std::size_t>(wrong.second) + 3] ^= 1;
  data[static_cast<std::size_t>(wrong.second) + 21] = 'X';
  ASSERT_LT(other.second, 2000 * kRec);
  ASSERT_LT(wrong.second, 2000 * kRec);
  data.resize(2000 * kRec + 5);
  testutil::write_file("short.dat", data);
  const Bond remade{std::string(reinterpret_cast<const char*>(data.data() + other.second)), other.second};
  ASSERT_NE(remade.first, other.first);

  // The entry off its record's boundary gets it back: it is the one record
  // no entry names that holds its key.
  std::set<Bond> want{remade, off};
  for (const Bond& b : all_)
    if (b != wrong && b != other && b.second + kRec <= 2000 * kRec) want.insert(b);
  for (const char* opt : {"--v7", "--record-size=24"}) {
    SCOPED_TRACE(opt);
    fs::remove("new.idx");
    auto r = run_bptool({"recover", opt, "--data", "short.dat", "d.idx", "-o", "new.idx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(index_bonds("new.idx"), each_once(want));
    EXPECT_NE(r.err.find("1 entry left out: record position not on a record boundary"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 entry left out: serial does not match the key"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" entries left out: record past the end of the data file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left out " + std::to_string(wrong.second) + "\t" + wrong.first), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("key made again " + std::to_string(other.second) + "\t" + remade.first), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 entry kept with the key made again"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("found again " + std::to_string(off.second) + "\t" + off.first), std::string::npos) << r.err;
  }
  // Without a bond layout only positions are checked: no serial is looked
  // at, no key made again.
  fs::remove("new.idx");
  auto r = run_bptool({"recover", "--data=short.dat", "--record-size", "8", "d.idx", "-o", "new.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("serials not checked"), std::string::npos) << r.err;
  EXPECT_TRUE(index_bonds("new.idx").count(wrong));
  EXPECT_TRUE(index_bonds("new.idx").count(other));
}

TEST_F(Recover, ListsRecordsNoEntryNames) {
  testutil::write_file("d.idx", sound_);
  std::set<btree::RECPOS> named;
  for (const Bond& b : all_) named.insert(b.second);
  auto r = run_bptool({"recover", "--v7", "--data", "bonds.dat", "--scan-data", "d.idx", "-o", "new.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  long n = 0;
  for (std::string l; std::getline(lines, l); ++n) {
    btree::RECPOS at = std::stoi(l.substr(0, l.find('\t')));
    EXPECT_FALSE(named.count(at)) << l;
    EXPECT_EQ(l.substr(l.find('\t') + 1), std::string(reinterpret_cast<const char*>(data_.data() + at)));
  }
  EXPECT_EQ(n, 3000 - static_cast<long>(all_.size()));  // the deleted bonds, not added back
  EXPECT_EQ(index_bonds("new.idx"), each_once(all_));
}

TEST_F(Recover, NoDupKeepsTheFirstOfARepeatedKey) {
  // The first leaf's first entry names another record; a later leaf holds
  // the sound copy of the same entry in place of its own first.
  Bytes f = sound_;
  btree::RECPOS first = shape_.at_depth(2)[0], later = shape_.at_depth(2)[1];
  Bond sound = shape_.entries[first][0], stale{sound.first, sound.second + kRec};
  Bond replaced = shape_.entries[later][0];
  ASSERT_EQ(replaced.first.size(), sound.first.size());
  put32(f, static_cast<std::size_t>(entry_at(f, first, 0)) + 4, stale.second);
  std::size_t e = static_cast<std::size_t>(entry_at(f, later, 0));
  put32(f, e + 4, sound.second);
  std::memcpy(f.data() + e + 8, sound.first.data(), sound.first.size());
  testutil::write_file("d.idx", f);

  std::set<Bond> want = all_;
  want.erase(replaced);
  want.erase(sound);
  auto r = run_bptool({"recover", "--no-dup", "d.idx", "-o", "new.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  want.insert(stale);
  EXPECT_EQ(index_bonds("new.idx"), each_once(want));
  EXPECT_NE(r.err.find("1 entry left out: key repeated"), std::string::npos) << r.err;
  // With the data file the stale copy goes first and the sound one stays.
  fs::remove("new.idx");
  r = run_bptool({"recover", "--no-dup", "--v7", "--data", "bonds.dat", "d.idx", "-o", "new.idx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  want.erase(stale);
  want.insert(sound);
  EXPECT_EQ(index_bonds("new.idx"), each_once(want));
  EXPECT_EQ(r.err.find("key repeated"), std::string::npos) << r.err;
}

class RecoverSound : public testutil::ScratchDir {};

std::vector<std::string> sorted_dump(const std::string& path) {
  auto r = run_bptool({"dump", path});
  std::vector<std::string> v;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) v.push_back(l);
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(RecoverSound, EverySoundFileComesBackAsItsDump) {
  btree::IX_DESC ix{};
  btree::make_index("empty.idx", &ix, 0);
  btree::close_index(&ix);
  std::vector<std::string> files{"empty.idx"};
  for (int dup : {0, 1})
    for (int steps : {1, 30, 300, 3000}) {
      std::string name = "s" + std::to_string(dup) + "-" + std::to_string(steps) + ".idx";
      testutil::write_sample_index(name, dup, steps, static_cast<unsigned>(steps * 3 + dup));
      files.push_back(name);
    }
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    auto r = run_bptool({"recover", f, "-o", "r-" + f});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sorted_dump("r-" + f), sorted_dump(f));
    EXPECT_TRUE(btree::check_file(("r-" + f).c_str()).ok());
  }
  // Equal keys come back in ascending record position.
  auto r = run_bptool({"load", "--dup", "d.idx"}, "30\tk\n10\tk\n20\tk\n");
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(run_bptool({"recover", "d.idx", "-o", "e.idx"}).exit_code, 0);
  EXPECT_EQ(run_bptool({"dump", "e.idx"}).out, "#bptool-dump 1 dup\n10\tk\n20\tk\n30\tk\n");
}

struct Usage {
  std::vector<std::string> args;
  int code;
  const char* says;
};

TEST_F(RecoverSound, RefusesBadUsageAndExistingNames) {
  testutil::write_sample_index("s.idx", 0, 100, 1);
  testutil::write_file("taken.idx", {'x'});
#ifdef _WIN32
  testutil::write_file("link.idx", {'l'});  // a symbolic link wants privileges there
#else
  ::symlink("nowhere", "link.idx");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // with no writer: opening it must not wait
#endif
  const Usage kCases[] = {
      {{"recover", "s.idx"}, 2, "recover wants -o NEW"},
      {{"recover", "-o", "n.idx"}, 2, "exactly one DAMAGED"},
      {{"recover", "s.idx", "t.idx", "-o", "n.idx"}, 2, "exactly one DAMAGED"},
      {{"recover", "s.idx", "-o"}, 2, "-o wants a file name"},
      {{"recover", "--v7", "s.idx", "-o", "n.idx"}, 2, "want --data"},
      {{"recover", "--data", "x.dat", "s.idx", "-o", "n.idx"}, 2, "--data wants --record-size"},
      {{"recover", "--v7", "--v5", "--data", "x", "s.idx", "-o", "n.idx"}, 2, "exclude each other"},
      {{"recover", "--record-size", "0", "--data", "x", "s.idx", "-o", "n.idx"}, 2, "whole number"},
      {{"recover", "--scan-data", "s.idx", "-o", "n.idx"}, 2, "--scan-data wants --data"},
      {{"recover", "--bogus", "s.idx", "-o", "n.idx"}, 2, "unknown option --bogus"},
      {{"recover", "s.idx", "-o", "taken.idx"}, 1, "bptool: taken.idx: already exists"},
      {{"recover", "s.idx", "-o", "link.idx"}, 1, "bptool: link.idx: already exists"},
      {{"recover", "s.idx", "-o", "s.idx"}, 1, "bptool: s.idx: already exists"},
      {{"recover", "missing.idx", "-o", "n.idx"}, 1, "bptool: missing.idx: No such file or directory"},
      {{"recover", "--v7", "--data", "missing.dat", "s.idx", "-o", "n.idx"}, 1,
       "bptool: missing.dat: No such file or directory"},
      {{"recover", "s.idx", "-o", "no-such-dir/n.idx"}, 1, "no-such-dir: No such file or directory"},
      {{"recover", ".", "-o", "n.idx"}, 1, "bptool: .: not a regular file"},
#ifndef _WIN32
      {{"recover", "fifo", "-o", "n.idx"}, 1, "bptool: fifo: not a regular file"},
      {{"recover", "/dev/null", "-o", "n.idx"}, 1, "bptool: /dev/null: not a regular file"},
#endif
  };
  const Bytes before = testutil::read_file("s.idx");
  for (const Usage& u : kCases) {
    SCOPED_TRACE(u.says);
    auto r = run_bptool(u.args);
    EXPECT_EQ(r.exit_code, u.code);
    EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(testutil::read_file("s.idx"), before);
  EXPECT_EQ(testutil::read_file("taken.idx"), Bytes{'x'});
#ifndef _WIN32
  EXPECT_EQ(fs::read_symlink("link.idx"), "nowhere");
#endif
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
#ifndef _WIN32
  names.erase("fifo");
#endif
  EXPECT_EQ(names, (std::set<std::string>{"s.idx", "taken.idx", "link.idx"}));
}

#ifndef _WIN32  // kills and resource limits of POSIX child processes
// Runs of recover stopped at random moments, and two runs racing for one
// name: the new name is absent or names a whole, sound index, and no
// temporary file stays behind.
TEST_F(RecoverSound, NeverLeavesAHalfMadeFile) {
  testutil::write_sample_index("s.idx", 1, 6000, 3);
  std::mt19937 rng(1);
  auto start = [](const char* out) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(BPTOOL_PATH, BPTOOL_PATH, "recover", "s.idx", "-o", out, static_cast<char*>(nullptr));
      ::_exit(126);
    }
    return pid;
  };
  auto only = [](std::set<std::string> want) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
    want.insert("s.idx");
    EXPECT_EQ(names, want);
  };
  for (int i = 0; i < 12; ++i) {
    fs::remove("n.idx");
    pid_t pid = start("n.idx");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (fs::exists("n.idx")) {
      EXPECT_TRUE(btree::check_file("n.idx").ok());
      only({"n.idx"});
    } else {
      only({});
    }
  }
  fs::remove("n.idx");
  pid_t a = start("n.idx"), b = start("n.idx");
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  EXPECT_EQ((WEXITSTATUS(sa) == 0) + (WEXITSTATUS(sb) == 0), 1) << sa << " " << sb;
  EXPECT_TRUE(btree::check_file("n.idx").ok());
  EXPECT_EQ(sorted_dump("n.idx"), sorted_dump("s.idx"));
  only({"n.idx"});
}
#endif

}  // namespace

namespace {

#ifndef _WIN32  // ulimit, a folder of its own size and truncate as POSIX has them
// The reasons a large recovery stops for are the true ones, with the file
// they are about: a file size limit on its temporary files, no descriptor
// left, a temporary folder with no room, a data file cut while it is read.
// Nothing is made, and no temporary stays.
class RecoverLimits : public testutil::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    std::string dump = "#bptool-dump 1 nodup\n", dat;
    for (int i = 0; i < 300000; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%09d", i);
      dump += std::to_string(i * 24) + "\t" + key + "\n";
      std::string rec(24, '\0');
      std::memcpy(rec.data(), key, 10);
      std::memcpy(rec.data() + 12, "50", 2);
      std::memcpy(rec.data() + 18, "90", 2);
      std::memcpy(rec.data() + 21, "1", 1);
      dat += rec;
    }
    ASSERT_EQ(run_bptool({"load", "big.idx"}, dump).exit_code, 0);
    testutil::write_file("big.dat", Bytes(dat.begin(), dat.end()));
    std::filesystem::create_directory("T");
  }
  testutil::ToolResult sh(const std::string& script) {
    return testutil::run_tool("/bin/sh", {"-c", script});
  }
  bool nothing_left() {
    return !std::filesystem::exists("n.idx") && std::filesystem::is_empty("T");
  }
};

TEST_F(RecoverLimits, EachStopSaysItsFileAndItsCause) {
  const std::string bptool = BPTOOL_PATH;
  auto r = sh("ulimit -f 3000; TMPDIR=$PWD/T exec " + bptool + " recover big.idx -o n.idx");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("T/.bondconv-tmp."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".spool."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": File too large; nothing made"), std::string::npos) << r.err;
  EXPECT_TRUE(nothing_left());
  // --scratch names the folder too.
  r = sh("ulimit -f 3000; exec " + bptool + " recover --scratch T big.idx -o n.idx");
  EXPECT_NE(r.err.find("T/.bondconv-tmp."), std::string::npos) << r.err;
  EXPECT_TRUE(nothing_left());
  // Descriptor limits from too few to start the program (its libraries,
  // the descriptors the test itself passes on) to enough: every one that
  // stops it is said as what it is.
  int said_emfile = 0;
  for (int n = 5; n <= 12; ++n) {
    SCOPED_TRACE(n);
    r = sh("ulimit -n " + std::to_string(n) + "; TMPDIR=$PWD/T exec " + bptool + " recover big.idx -o n.idx");
    if (r.exit_code == 127 || r.exit_code == 0) {  // not started, or not stopped
      std::filesystem::remove("n.idx");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Invalid argument"), std::string::npos) << r.err;
    EXPECT_TRUE(nothing_left());
    ++said_emfile;
  }
  EXPECT_GT(said_emfile, 0);
  // A temporary folder of its own, too small: said as that folder's.
  r = sh("unshare -rm sh -c 'mount -t tmpfs -o size=512k tmpfs T || exit 99; TMPDIR=$PWD/T " + bptool +
         " recover big.idx -o n.idx; echo status $? >&2; ls -A T >&2'");
  if (r.err.find("status ") == std::string::npos) GTEST_SKIP() << "no folder of its own size here: " << r.err;
  EXPECT_NE(r.err.find("T/.bondconv-tmp."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": No space left on device; nothing made"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("status 1\n")) << "a temporary stayed: " << r.err;
}

// The spool's temporaries in the system's temporary folder (TMPDIR) stay
// after a SIGKILL, and the next program that makes one there removes them.
TEST_F(RecoverLimits, TemporariesLeftInTheTemporaryFolderAreFoundAgain) {
  const std::string run = "TMPDIR=$PWD/T " + std::string(BPTOOL_PATH) + " recover big.idx -o n.idx";
  const std::string tmpdir = fs::absolute("T").string();
  auto left = [] { return !std::filesystem::is_empty("T"); };
  // The kill lands once a spool is there, found by looking: a guessed moment
  // misses the spool's short life on a loaded machine.
  for (int i = 0; i < 8 && !left(); ++i) {
    std::filesystem::remove("n.idx");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", tmpdir.c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(BPTOOL_PATH, BPTOOL_PATH, "recover", "big.idx", "-o", "n.idx", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (!left() && ::waitpid(pid, &status, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(left()) << "no kill came while a spool was there";
  std::filesystem::remove("n.idx");
  auto r = sh(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty("T"));
}

// A data file cut while recover reads it is said as cut, exit 1, nothing
// made; a run that read it whole (or only after the cut) makes a sound
// index.
TEST_F(RecoverLimits, ADataFileCutWhileItIsReadIsSaidAsCut) {
  const std::string data = "big.dat";
  const auto whole = testutil::read_file(data);
  std::mt19937 rng(35);
  int said_cut = 0;
  for (int i = 0; i < 30 && said_cut == 0; ++i) {
    testutil::write_file(data, whole);
    std::filesystem::remove("n.idx");
    const auto t0 = std::chrono::steady_clock::now();
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(rng)));
      std::filesystem::resize_file(data, whole.size() / 2);
    });
    auto r = run_bptool({"recover", "--data", data, "--v7", "-o", "n.idx"});
    cutter.join();
    (void)t0;
    if (r.exit_code == 0) {
      EXPECT_TRUE(btree::check_file("n.idx").ok());
      continue;
    }
    EXPECT_NE(r.err.find("bptool: big.dat: cut short while recover read it ("), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists("n.idx"));
    said_cut += r.err.find("cut short while recover read it") != std::string::npos;
  }
  EXPECT_GT(said_cut, 0);
}
#endif

}  // namespace
