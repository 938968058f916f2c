/*
 * Gives each test a temporary directory of its own, makes account files in it, runs a program
 * there as a child process and reads back what it left. SetUp sets dir_, and the file helpers
 * resolve their names against it through path(). A test writes its data and index first, then
 * calls run, then checks the results with read, size and index_keys. The free functions at the end
 * touch no files: they compare screen cells and take text apart, serials_of building on lines_of
 * and box_has_attr on has_attr.
 */
#include "tests/conv/conv_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "winkit/colour.h"

namespace convtest {

void ConvTest::SetUp() {
  // mkdtemp overwrites the six X's in place, so it needs this writable string and not a literal.
  std::string tmpl = ::testing::TempDir() + "convtest-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  platform::install_fault_handlers();  // as the programs do: files are mapped
  // The programs on the PATH, as installed: a command a message names runs
  // by its name alone.
  static const bool on_path = [] {
    // Being static, this runs once per process; otherwise the path would grow with each test. The
    // converters' folders go in front, so they are found before other programs of the same name.
    std::string path = std::filesystem::path(CONV7_PATH).parent_path().string() + ":" +
                       std::filesystem::path(CONV5_PATH).parent_path().string();
    if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
    return ::setenv("PATH", path.c_str(), 1) == 0;
  }();
  ASSERT_TRUE(on_path);
}

void ConvTest::TearDown() {
  // Tests may leave read-only files and directories behind.
  std::error_code ec;
  // A directory gets its permissions back before the iterator steps into it, so even one left
  // unreadable can be emptied.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

// A missing file reads as an empty string; exists or size tells the two apart.
std::string ConvTest::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ConvTest::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << name;
}

bool ConvTest::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing, while size looks at the
  // link's target.
  return ::lstat(path(name).c_str(), &st) == 0;
}

long ConvTest::size(const std::string& name) const {
  struct stat st;
  return ::stat(path(name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::vector<std::string> ConvTest::index_keys(const std::string& idx) const {
  btree::IX_DESC ix{};
  btree::open_index(path(idx).c_str(), &ix, 1);
  btree::ENTRY e{};
  std::vector<std::string> keys;
  // Only sets the position: the first next_key below returns the first key.
  btree::first_key(&ix);
  while (btree::next_key(&e, &ix) == 1) keys.push_back(e.key);
  btree::close_index(&ix);
  return keys;
}

void ConvTest::make_bonds(const std::string& dat, const std::string& idx,
                          const std::vector<mkbonds::Bond>& bonds, const convert::Layout& l) {
  std::string err;
  ASSERT_TRUE(mkbonds::write_bonds(bonds, l, path(dat).c_str(), path(idx).c_str(), err)) << err;
}

void ConvTest::make_index(const std::string& idx, const std::vector<RawEntry>& entries) {
  btree::IX_DESC ix{};
  btree::make_index(path(idx).c_str(), &ix, 1);
  for (const RawEntry& r : entries) {
    btree::ENTRY e{};
    // copy adds no terminating NUL; it comes from the zeroed entry, so the key must be shorter
    // than the field.
    r.key.copy(e.key, r.key.size());
    e.recptr = r.recptr;
    ASSERT_EQ(btree::add_key(&e, &ix), 1);
  }
  btree::close_index(&ix);
}

pty_harness::PipedRun ConvTest::run(const std::string& program, const std::string& input,
                                    const std::vector<std::string>& keep) {
  std::map<std::string, std::string> before;
  for (const std::string& k : keep) before[k] = read(k);
  pty_harness::PipedRun r = pty_harness::run_piped({program}, input, dir_);
  // Checked after the child has ended, without stopping the test, so the caller still gets the
  // result.
  for (const auto& [name, bytes] : before)
    EXPECT_EQ(read(name), bytes) << name << " was changed";
  return r;
}

::testing::AssertionResult has_attr(const pty_harness::Session& s, int row, int col, int attr) {
  pty_harness::Cell c = s.cell(row, col);
  // The low three bits are the colour, renumbered by sgr_index, and the fourth makes it bright;
  // the high half does the same for the background. 0x1F asks for sgr_index(7) + 8 on
  // sgr_index(1).
  int fg = winkit::sgr_index(attr & 7) + (attr & 8 ? 8 : 0);
  int bg = winkit::sgr_index((attr >> 4) & 7) + (attr & 0x80 ? 8 : 0);
  if (c.fg == fg && c.bg == bg && !c.reverse) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cell (" << row << ", " << col << ") has fg " << c.fg
                                       << " bg " << c.bg << ", not attribute 0x" << std::hex
                                       << attr;
}

::testing::AssertionResult box_has_attr(const pty_harness::Session& s, int row1, int col1,
                                        int row2, int col2, int attr) {
  for (int r = row1; r <= row2; ++r)
    for (int c = col1; c <= col2; ++c)
      if (auto a = has_attr(s, r, c, attr); !a) return a;
  return ::testing::AssertionSuccess();
}

std::string summary_line(const std::string& program, long bonds, const std::string& file, long long face,
                         const std::string& series) {
  std::string digits = std::to_string(face), grouped;
  // A comma goes in where a multiple of three digits remains: 18975 has three left at i = 2,
  // giving 18,975. The test i > 0 keeps 150 from becoming ,150.
  for (std::size_t i = 0; i < digits.size(); ++i) grouped += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
  return program + ": " + std::to_string(bonds) + (bonds == 1 ? " bond" : " bonds") + " written to " + file +
         ", face value " + grouped + " in series " + series;
}

std::vector<std::string> lines_of(const std::string& asc) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < asc.size()) {
    std::size_t end = asc.find("\r\n", start);
    if (end == std::string::npos) {
      // The mark makes a comparison fail when the last line lacks its ending; a lone CR or LF
      // stays within its line.
      out.push_back(asc.substr(start) + "<no CR LF>");
      break;
    }
    out.push_back(asc.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

std::vector<std::string> serials_of(const std::string& asc) {
  std::vector<std::string> out;
  // A serial ends at the first blank, so one containing a blank comes back cut.
  for (const std::string& line : lines_of(asc)) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

}  // namespace convtest
