// The positioned transfers and the mapping of a growing file, on the
// system the suite runs on: a positioned call leaves the descriptor's own
// position where it was (Windows moves a handle's file pointer and puts it
// back), ends at the end of the file, and a file that grows well past its
// mapping is copied through the mapping again.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"

namespace {

class PositionedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = platform::join_path(platform::temp_folder(), "platform-test-XXXXXX");
    fd_ = platform::create_temp(&name_, nullptr);
    ASSERT_GE(fd_, 0) << name_;
  }
  void TearDown() override {
    if (fd_ >= 0) platform::close_file(fd_);
    platform::remove_file(name_.c_str());
  }
  std::string contents() const {
    std::string all(static_cast<std::size_t>(platform::file_size(fd_)), '?');
    EXPECT_EQ(platform::read_at(fd_, all.data(), all.size(), 0), static_cast<long>(all.size()));
    return all;
  }
  std::string name_;
  int fd_ = -1;
};

TEST_F(PositionedFile, LeavesTheDescriptorsOwnPositionWhereItWas) {
  // The stream's writes go on from where they were, whatever the
  // positioned calls between them did.
  ASSERT_EQ(platform::write_some(fd_, "ab", 2), 2);
  ASSERT_EQ(platform::write_at(fd_, "XYZ", 3, 6), 3);
  char got[3] = {};
  ASSERT_EQ(platform::read_at(fd_, got, 3, 6), 3);
  EXPECT_EQ(std::string(got, 3), "XYZ");
  ASSERT_EQ(platform::write_at(fd_, "Q", 1, 0), 1);
  ASSERT_EQ(platform::write_some(fd_, "cd", 2), 2);
  EXPECT_EQ(contents(), std::string("Qbcd\0\0XYZ", 9));
}

TEST_F(PositionedFile, ReadsEndAtTheEndOfTheFile) {
  ASSERT_EQ(platform::write_at(fd_, "0123456789", 10, 0), 10);
  struct Case {
    std::int64_t at;
    long expected;
  };
  for (const Case c : {Case{0, 10}, Case{4, 6}, Case{9, 1}, Case{10, 0}, Case{4096, 0}}) {
    char buf[16];
    EXPECT_EQ(platform::read_at(fd_, buf, sizeof buf, c.at), c.expected) << "at " << c.at;
  }
  char buf[1];
  EXPECT_EQ(platform::read_at(fd_, buf, 1, -1), -1);
}

TEST_F(PositionedFile, AFileGrownWellPastItsMappingIsCopiedThroughItAgain) {
  platform::install_fault_handlers();
  const std::vector<unsigned char> block(1024, 0x5a);
  ASSERT_EQ(platform::write_at(fd_, block.data(), block.size(), 0), 1024);
  platform::FileMap m;
  if (!platform::map_file(fd_, &m)) GTEST_SKIP() << "this file system's files are not mapped";
  // Grown a block at a time, as an index grows, to eight times its size:
  // every copy is right, whichever way it goes.
  unsigned char got[1024];
  for (std::int64_t at = 1024; at < 8 * 1024; at += 1024) {
    std::vector<unsigned char> next(1024, static_cast<unsigned char>(at / 1024));
    ASSERT_EQ(platform::write_at(fd_, next.data(), next.size(), at), 1024);
    platform::map_grown(&m, at + 1024);
    if (platform::map_read(&m, got, sizeof got, at)) {
      EXPECT_EQ(std::memcmp(got, next.data(), sizeof got), 0) << at;
    }
    ASSERT_EQ(platform::read_at(fd_, got, sizeof got, at), 1024);
    EXPECT_EQ(std::memcmp(got, next.data(), sizeof got), 0) << at;
  }
  // Then doubled at once: what it gained comes through the mapping.
  const std::vector<unsigned char> more(8 * 1024, 0xa5);
  ASSERT_EQ(platform::write_at(fd_, more.data(), more.size(), 8 * 1024), 8 * 1024);
  platform::map_grown(&m, 16 * 1024);
  ASSERT_TRUE(platform::map_read(&m, got, sizeof got, 15 * 1024));
  EXPECT_EQ(got[0], 0xa5);
  ASSERT_TRUE(platform::map_read(&m, got, sizeof got, 7 * 1024));
  EXPECT_EQ(got[0], 7);
  // A store through the mapping is what a positioned read sees.
  ASSERT_TRUE(platform::map_write(&m, "W", 1, 15 * 1024 + 5));
  ASSERT_EQ(platform::read_at(fd_, got, 1, 15 * 1024 + 5), 1);
  EXPECT_EQ(got[0], 'W');
  platform::unmap_file(&m);
}

}  // namespace
