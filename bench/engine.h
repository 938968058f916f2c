// What every engine of the library benchmark does, so that one set of
// workloads runs on the index library, on SQLite and in memory alike.
#ifndef BENCH_ENGINE_H
#define BENCH_ENGINE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "bench/keys.h"

namespace bench {

// Transfers between an engine's file and memory (pread and pwrite calls
// for the index library; page reads and writes for SQLite).
struct Transfers {
  std::uint64_t reads = 0, writes = 0;
};

// One open index at a time.  Equal keys, when allowed, come back newest
// first; every key is given with its record reference.
class Engine {
 public:
  virtual ~Engine() = default;
  // Makes a new, empty working index (timed with the adds that follow).
  virtual void create(bool duplicates) = 0;
  // Untimed: puts a working copy of the index of keys(n).present, added in
  // the shuffled order without duplicates, in place (built on first use).
  virtual void stage_prebuilt(int n) = 0;
  // Opens the working index left by stage_prebuilt.
  virtual void open() = 0;
  // Closes the working index; everything changed reaches its file.
  virtual void close() = 0;

  virtual void add(const Key& k, std::int32_t recptr) = 0;
  virtual bool find(const Key& k) = 0;
  // The first entry whose key is not smaller; false when there is none.
  virtual bool locate(const Key& k) = 0;
  // Full walks; they return a sum over the entries seen.
  virtual long walk_forward() = 0;
  virtual long walk_backward() = 0;
  virtual bool erase(const Key& k, std::int32_t recptr) = 0;

  virtual Transfers transfers() const { return {}; }
  // The working index's file, where it is one file.
  virtual std::string file() const { return {}; }
};

// An engine whose index is one file: the working file, whether it allows
// duplicates, and the prebuilt indexes, each built once per size under a
// scratch name of its own and copied over the working file when staged.
class FileEngine : public Engine {
 public:
  void stage_prebuilt(int n) override;

 protected:
  // Files "<name>-work<ext>" and "<name>-<n><ext>" in the scratch folder.
  FileEngine(const std::string& name, const std::string& ext);
  std::string work_;
  bool dup_ = false;

 private:
  std::string name_, ext_;
  std::set<int> built_;
};

std::unique_ptr<Engine> make_ours();
std::unique_ptr<Engine> make_sqlite();
std::unique_ptr<Engine> make_memory();
std::unique_ptr<Engine> make_bdb();
std::unique_ptr<Engine> make_lmdb();

}  // namespace bench

#endif
