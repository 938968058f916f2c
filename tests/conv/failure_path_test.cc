// The failure paths that must leave no temporary behind, each provoked
// the hard way and followed by a look at the folder: a replacement whose
// rename fails or whose temporary was swapped for another file, a new
// file whose name came to exist meanwhile, and a listing that fails
// because the scratch copy was cut under it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "convert/frame.h"
#include "convert/message.h"
#include "convert/pipeline.h"
#include "safe/pair.h"
#include "safe/publish.h"
#include "safe/temporary.h"
#include "tests/btree/util.h"
#include "tests/conv/conv_util.h"
#include "tests/conv/naming_calls.h"
#include "program/name.h"

namespace convtest {
namespace {


class FailurePath : public ConvTest {
 protected:
  // The temporaries in the folder, by name.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(safe::Temporary::kTempPrefix)) v.push_back(e.path().filename());
    return v;
  }
  void put(int fd, const std::string& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

// What someone else does between the writing and the commit, and what the
// commit must then say.  The temporary is gone as soon as commit returns,
// the target is as it was, and another's file is never removed.
TEST_F(FailurePath, AReplacementThatCannotBeCommittedLeavesNoTemporary) {
  const struct {
    const char* what;
    std::function<void(const std::string& dir, const std::string& temp)> meddle;
    const char* says;
  } cases[] = {
      {"the target became a folder",
       [](const std::string& dir, const std::string&) {
         std::filesystem::remove(dir + "/result");
         std::filesystem::create_directory(dir + "/result");
       },
       "Is a directory"},
      {"the temporary was moved away and another file put at its name",
       [](const std::string& dir, const std::string& temp) {
         std::filesystem::rename(temp, dir + "/moved");
         std::ofstream(temp) << "someone else's\n";
       },
       "replaced by another file while it was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path("result"));
    std::filesystem::remove(path("moved"));
    for (const std::string& t : temporaries()) std::filesystem::remove(path(t));
    write("result", "older result\n");
    safe::Replacement r;
    std::string why;
    const int fd = r.begin(path("result").c_str(), &why);
    ASSERT_GE(fd, 0) << why;
    put(fd, "new result\n");
    ::close(fd);
    const std::string temp = r.temp_name();
    c.meddle(dir_, temp);
    EXPECT_FALSE(r.commit(&why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    if (std::filesystem::is_regular_file(path("result"))) {
      EXPECT_EQ(read("result"), "older result\n");
    }
    if (exists("moved")) {
      // The other file keeps its place and bytes; ours is where it was moved.
      EXPECT_EQ(read(std::filesystem::path(temp).filename()), "someone else's\n");
      EXPECT_EQ(read("moved"), "new result\n");
      EXPECT_EQ(temporaries().size(), 1u);
    } else {
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
  }
}

// A new file whose name another program took meanwhile: never replaced,
// and the temporary is gone at once.
TEST_F(FailurePath, ANewFileWhoseNameCameToExistLeavesNoTemporary) {
  safe::NewFile f;
  std::string why;
  ASSERT_TRUE(f.create(path("new.idx"), &why)) << why;
  put(f.descriptor(), "ours\n");
  write("new.idx", "theirs\n");
  EXPECT_FALSE(f.publish(&why));
  EXPECT_NE(why.find("came to exist meanwhile"), std::string::npos) << why;
  EXPECT_EQ(read("new.idx"), "theirs\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Another program at the very moment a name is given: a file renamed onto
// the published name right after the link or the rename is never taken
// for ours (said, and left as it is); a temporary swapped for another file
// just before the link is never published by its name: the link is made
// from the descriptor, so the file written is published while it has a
// name, and nothing is when it has none.
TEST_F(FailurePath, APublishedNameIsOursOrTheFailureIsSaid) {
  enum Kind { kNewFile, kReplacement };
  enum Meddling {
    kOntoTheResultAfter,      // another file renamed onto the result's name right after
    kOntoTheTemporaryBefore,  // another file renamed onto the temporary's name right before
    kTemporaryMovedBefore,    // the same, the temporary moved to another name first
  };
  const struct {
    const char* what;
    Kind kind;
    Meddling meddling;
    bool published;
    const char* says;    // a part of the reason when not published
    const char* result;  // the bytes at the result's name afterwards, or null: nothing there
  } cases[] = {
      {"a new file: another renamed onto its name after the link", kNewFile, kOntoTheResultAfter, false,
       "another file was put in its place", "someone else's\n"},
      {"a new file: another renamed onto its temporary before the link", kNewFile, kOntoTheTemporaryBefore, false,
       "replaced by another file while it was written", nullptr},
      {"a new file: its temporary moved away and another put there before the link", kNewFile, kTemporaryMovedBefore,
       true, "", "new result\n"},
      {"a replacement: another renamed onto its name after the rename", kReplacement, kOntoTheResultAfter, false,
       "another file was put in its place", "someone else's\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* n : {"result", "other", "moved"}) std::filesystem::remove(path(n));
    for (const std::string& t : temporaries()) std::filesystem::remove(path(t));
    if (c.kind == kReplacement) write("result", "older result\n");
    safe::NewFile f;
    safe::Replacement r;
    std::string why, temp;
    if (c.kind == kNewFile) {
      ASSERT_TRUE(f.create(path("result"), &why)) << why;
      put(f.descriptor(), "new result\n");
      temp = f.temp();
    } else {
      const int fd = r.begin(path("result").c_str(), &why);
      ASSERT_GE(fd, 0) << why;
      put(fd, "new result\n");
      ::close(fd);
      temp = r.temp_name();
    }
    write("other", "someone else's\n");
    const std::string other = path("other"), result = path("result"), moved = path("moved");
    const Meddling m = c.meddling;
    auto meddle = [=](const char*, const char*) {
      if (m == kTemporaryMovedBefore) {
        ASSERT_EQ(::rename(temp.c_str(), moved.c_str()), 0);
      }
      ASSERT_EQ(::rename(other.c_str(), (m == kOntoTheResultAfter ? result : temp).c_str()), 0);
    };
    if (!at_next_naming(m == kOntoTheResultAfter ? NamingMoment{{}, meddle, {}} : NamingMoment{meddle, {}, {}}))
      GTEST_SKIP() << "the naming calls are not seen here";
    const bool published = c.kind == kNewFile ? f.publish(&why) : r.commit(&why);
    EXPECT_EQ(published, c.published) << why;
    if (!c.published) {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    EXPECT_EQ(exists("result"), c.result != nullptr);
    if (c.result) {
      EXPECT_EQ(read("result"), c.result);
    }
  }
}

// A pair replaced whole (an account's data file and index, as mkbonds
// --force does) whose data file or index cannot be renamed into place:
// the failure is said and the old pair is back under its names, with
// nothing set aside or temporary left.
TEST_F(FailurePath, APairThatCannotBeReplacedIsTheOldPairAgain) {
  for (const char* failing : {"ROBIN.dat", "ROBIN.idx"}) {
    SCOPED_TRACE(std::string("the rename to ") + failing + " fails");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write("ROBIN.dat", "old data\n");
    write("ROBIN.idx", "old index\n");
    const std::string finals[2] = {path("ROBIN.dat"), path("ROBIN.idx")};
    std::string why;
    {
      safe::Replacement replaced[2];
      for (int i = 0; i < 2; ++i) {
        const int fd = replaced[i].begin(finals[i].c_str(), &why);
        ASSERT_GE(fd, 0) << why;
        put(fd, "new\n");
        ::close(fd);
      }
      // The temporary goes just before its rename, which then fails.
      auto take_away = [](const char* from, const char*) { ASSERT_EQ(::unlink(from), 0); };
      if (!at_next_naming({take_away, {}, path(failing)})) GTEST_SKIP() << "the naming calls are not seen here";
      EXPECT_FALSE(safe::replace_pair(replaced, finals, &why));
      EXPECT_EQ(why, "cannot create " + path(failing) + ": No such file or directory");
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ROBIN.dat", "ROBIN.idx"}));
    EXPECT_EQ(read("ROBIN.dat"), "old data\n");
    EXPECT_EQ(read("ROBIN.idx"), "old index\n");
  }
}

// The scratch copy cut between its indexing and the listing: every record
// past the cut cannot be read back, so nothing is published, the run ends
// with status 1 saying so, the previous convert.asc is kept and no
// temporary is left.
TEST_F(FailurePath, AListingThatFailsKeepsThePreviousResultAndLeavesNoTemporary) {
  std::vector<mkbonds::Bond> bonds;
  for (int i = 0; i < 5; ++i) bonds.push_back({"L" + std::to_string(i), "50", "9" + std::to_string(i), "1"});
  make_account(kConv7, bonds);
  write("convert.asc", "older result\r\n");
  const std::string err = dir_ + ".err";
  const testutil::ChildResult r = testutil::run_child([&] {
    if (::chdir(dir_.c_str()) != 0 || !std::freopen(err.c_str(), "w", stderr)) std::_Exit(97);
    program::set_name("conv7");
    if (!convert::open_account(convert::kBondRec, "ROBIN.dat", "ROBIN.idx")) std::_Exit(96);
    convert::redata();
    convert::reindex();
    if (::truncate("sort.dat", convert::kBondRec.length) != 0) std::_Exit(95);  // one record left
    convert::listbonds();
    std::_Exit(94);  // it must stop
  });
  EXPECT_EQ(r.exit_code, 1);
  std::size_t seek_errors = 0;
  for (std::size_t at = 0; (at = r.out.find("Seek error - data file\n", at)) != std::string::npos; ++at) ++seek_errors;
  EXPECT_EQ(seek_errors, 4u) << r.out;
  const std::string said = read("../" + std::filesystem::path(err).filename().string());
  std::filesystem::remove(err);
  EXPECT_EQ(said, "conv7: convert.asc: not written: 4 records could not be listed; the previous file is kept\n");
  EXPECT_EQ(read("convert.asc"), "older result\r\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace convtest
