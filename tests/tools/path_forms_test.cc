// Every option and operand that takes a path, given each form a user
// types: from the top (with the drive on Windows), ".", "..", a subfolder,
// names with blanks, and on Windows '/' and '\' mixed and a drive's
// current folder ("C:sub").  The programs run in a folder "bonds" beside
// "My Bonds/damaged 2"; each run's files must land in the folder the form
// names, whole.  The same table runs on Windows (under wine) in that
// system's shape and on Linux in the POSIX shape.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/btree/util.h"
#include "tests/tools/run_tool.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testutil::ToolResult;

constexpr char kCsv[] = "R1,100,90,5\nR2,50,91,10\nR3,1000,99,12\nR1,25,92,1\n";  // R1 twice: --duplicates has a line
constexpr char kPellinCsv[] = "P1,100,80,1\nP2,25,85,7\n";

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// A form: how the folder is written (in '/' form, turned into the
// system's own below) and the folder it names, from the scratch folder.
struct Form {
  const char* what;
  std::string folder;  // as typed
  const char* lands;   // where it leads
};

std::string native(std::string s) {
  for (char& c : s)
    if (c == '/') c = kSep;
  return s;
}

class PathForms : public testutil::ScratchDir {
 protected:
  void SetUp() override {
    testutil::ScratchDir::SetUp();
    fs::create_directories("bonds/sub");
    fs::create_directories("My Bonds/damaged 2");
    top_ = fs::current_path();
    fs::current_path("bonds");
    ASSERT_EQ(mkbonds({"v7", "ROBIN"}, kCsv).exit_code, 0);
    ASSERT_EQ(mkbonds({"v5"}, kPellinCsv).exit_code, 0);
    ASSERT_EQ(conv7({"-o", "../robin.asc", "ROBIN"}).exit_code, 0);
    ASSERT_EQ(run(CONV5_PATH, {"--batch", "-o", "../pellin.asc"}).exit_code, 0);
    ASSERT_EQ(testutil::run_bptool({"dump", "ROBIN.idx"}).exit_code, 0);
    robin_ = read(top_ / "robin.asc");
    pellin_ = read(top_ / "pellin.asc");
    dump_ = testutil::run_bptool({"dump", "ROBIN.idx"}).out;
    ASSERT_FALSE(robin_.empty());
  }

  static ToolResult run(const char* program, const Strings& args, const std::string& input = "") {
    return testutil::run_tool(program, args, input);
  }
  static ToolResult conv7(const Strings& args) { return run(CONV7_PATH, args); }
  static ToolResult mkbonds(const Strings& args, const std::string& csv) { return run(MKBONDS_PATH, args, csv); }
  static std::string read(const fs::path& p) {
    std::vector<unsigned char> b = testutil::read_file(p.string());
    return {b.begin(), b.end()};
  }
  static std::multiset<std::string> sorted_lines(const std::string& text) {
    std::multiset<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out.insert(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // The names in a folder.
  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  std::vector<Form> forms() const {
    std::vector<Form> f = {
        {"from the top", native((top_ / "bonds" / "sub").string()), "bonds/sub"},
        {"the current folder", ".", "bonds"},
        {"below the current folder", native("./sub"), "bonds/sub"},
        {"up and down again", native("../bonds/sub"), "bonds/sub"},
        {"a subfolder", "sub", "bonds/sub"},
        {"names with blanks", native("../My Bonds/damaged 2"), "My Bonds/damaged 2"},
    };
#ifdef _WIN32
    const std::string drive = top_.string().substr(0, 2);
    f.push_back({"'/' and '\\' mixed", "..\\My Bonds/damaged 2", "My Bonds/damaged 2"});
    f.push_back({"the drive's current folder", drive + "sub", "bonds/sub"});
    f.push_back({"the drive's top", top_.string().substr(2) + "\\bonds\\sub", "bonds/sub"});
#endif
    return f;
  }

  fs::path top_;
  std::string robin_, pellin_, dump_;
};

TEST_F(PathForms, EveryPathTakingArgumentInEveryForm) {
  const std::set<std::string> bonds_before = names(".");
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.what + std::string(": ") + form.folder);
    const fs::path lands = top_ / form.lands;
    const std::set<std::string> before = names(lands);
    auto at = [&](const char* name) { return form.folder + kSep + name; };
    // Each row: the command, then the files it makes in the form's folder
    // and what one of them must hold ("" for any bytes).
    const struct {
      const char* program;
      Strings args;
      const char* input;
      Strings made;
      std::string holds;
    } rows[] = {
        {MKBONDS_PATH, {"v7", at("NEW")}, kCsv, {"NEW.dat", "NEW.idx"}, ""},
        {CONV7_PATH, {"-o", at("r.asc"), "ROBIN"}, "", {"r.asc"}, robin_},
        {CONV5_PATH, {"--batch", "-o", at("p.asc")}, "", {"p.asc"}, pellin_},
        {CONV7_PATH, {"--duplicates=" + at("d.txt"), "-o", "../x.asc", "ROBIN"}, "", {"d.txt"}, ""},
        {CONV7_PATH, {"--scratch", form.folder, "-o", at("s.asc"), "ROBIN"}, "", {"s.asc"}, robin_},
        {CONV5_PATH, {"--batch", "--scratch=" + form.folder, "-o", at("q.asc")}, "", {"q.asc"}, pellin_},
        {CONV7_PATH, {"-C", form.folder, "-o", "c.asc", "NEW"}, "", {"c.asc"}, robin_},
        {CONV7_PATH, {"-o", at("a.asc"), at("NEW.dat")}, "", {"a.asc"}, robin_},
        {CONV7_PATH, {at("NEW.idx")}, "", {"convert.asc", "sort.dat", "sort.idx"}, robin_},
        {BPTOOL_PATH, {"check", at("NEW.idx")}, "", {}, ""},
        {BPTOOL_PATH, {"load", at("L.idx")}, dump_.c_str(), {"L.idx"}, ""},
        {BPTOOL_PATH, {"recover", at("NEW.idx"), "-o", at("R.idx"), "--v7", "--data", at("NEW.dat")}, "",
         {"R.idx"}, ""},
    };
    std::set<std::string> made = before;
    for (const auto& row : rows) {
      std::string line = fs::path(row.program).filename().string();
      for (const std::string& a : row.args) line += " " + a;
      SCOPED_TRACE(line);
      const ToolResult r = run(row.program, row.args, row.input);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      for (const std::string& name : row.made) {
        EXPECT_TRUE(fs::is_regular_file(lands / name)) << name << "\n" << r.err;
        made.insert(name);
      }
      if (!row.made.empty() && !row.holds.empty()) {
        EXPECT_EQ(read(lands / row.made.front()), row.holds);
      }
    }
    // The copies agree with the account they came from.
    EXPECT_EQ(testutil::run_bptool({"dump", at("NEW.idx")}).out, dump_);
    EXPECT_EQ(testutil::run_bptool({"dump", at("L.idx")}).out, dump_);
    // (recover gives equal keys in its own order)
    EXPECT_EQ(sorted_lines(testutil::run_bptool({"dump", at("R.idx")}).out), sorted_lines(dump_));
    EXPECT_EQ(read(lands / "NEW.dat"), read("ROBIN.dat"));
    // Nothing but the files named, there (no temporary, lock or scratch
    // file left), and nothing new in the current folder.
    EXPECT_EQ(names(lands), made);
    for (const std::string& name : made) {
      if (!before.count(name)) fs::remove(lands / name);
    }
    fs::remove("../x.asc");
    EXPECT_EQ(names("."), bonds_before);
  }
}

}  // namespace
