// The converters as the window kit's tests run them: in a scratch
// directory holding the version-7 account ROBIN with one bond.
#ifndef TESTS_WINKIT_SCRATCH_ACCOUNT_H
#define TESTS_WINKIT_SCRATCH_ACCOUNT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/layout.h"
#include "tools/mkbonds/bonds.h"

namespace winkit_test {

// A scratch directory holding the version-7 account ROBIN with one bond
// (and, on request, empty version-5 files); kRobinLine is the conversion's
// line for the bond, which convert.asc holds only when the name typed
// reached conv7 as "robin".
class ScratchAccount {
 public:
  ScratchAccount() {
    char tmpl[] = "/tmp/winkit-term-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~ScratchAccount() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void make_account() const {
    std::string err;
    ASSERT_TRUE(mkbonds::write_bonds({{"C100200300", "100", "89", "5"}}, convert::kBondRec,
                                     path("ROBIN.dat").c_str(), path("ROBIN.idx").c_str(), err))
        << err;
  }
  // The version-5 files, pellin.dat and pellin.idx, without bonds.
  void make_version5() const {
    std::string err;
    ASSERT_TRUE(mkbonds::write_bonds({}, convert::kBondRec5, path("pellin.dat").c_str(),
                                     path("pellin.idx").c_str(), err))
        << err;
  }
  std::string converted() const {
    std::ifstream in(path("convert.asc"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string dir_;
};
constexpr char kRobinLine[] = "C100200300    EE 100     05 89   \r\n";


}  // namespace winkit_test

#endif
