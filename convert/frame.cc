#include "convert/frame.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "convert/message.h"
#include "convert/names.h"
#include "convert/pipeline.h"
#include "convert/safe_file.h"
#include "convert/survey.h"
#include "platform/file.h"
#include "winkit/console.h"
#include "winkit/winkit.h"

namespace convert {

int ch;

namespace {

// The screens' places.  The key prompt starts 19 columns from the right
// edge of the bottom row; the title window is 21 rows by 40 columns from
// column 20, its border double in cyan on blue.
constexpr char kKeyPrompt[] = "press any key ...";
constexpr int kKeyPromptFromRight = 19;
constexpr int kTitleCol = 20, kTitleRows = 21, kTitleCols = 40;
constexpr int kTitleBorderAttr = 0x13;
constexpr int kGreyScreen = 0x70;

void write_key_prompt(const char* text) {
  winkit::qwrite(winkit::qscr.vrows, winkit::qscr.vcols - kKeyPromptFromRight, -1, text);
}

}  // namespace

void waitkey() {
  write_key_prompt(kKeyPrompt);
  ch = winkit::read_key();
  if (ch == 0) ch = winkit::read_key();
}

void clear_key_prompt() {
  static constexpr char kBlank[] = "                 ";
  static_assert(sizeof kBlank == sizeof kKeyPrompt);
  write_key_prompt(kBlank);
}

namespace {

// The five lines of the ownership notice, centred on interior rows 10, 13,
// 14, 15 and 17 of the current window.
void write_notice() {
  static constexpr struct {
    int row;
    const char* text;
  } kNotice[] = {
      {10, "Conversion utility for bond records"},
      {13, "Copyright (c) the authors"},
      {14, "All rights reserved"},
      {15, "Provided as is, without warranty"},
      {17, "Keep a copy of your old files"},
  };
  for (const auto& line : kNotice) winkit::wwritec(line.row, line.text);
}

}  // namespace

void title_window(int row, int attr, const char* title, const char* version) {
  winkit::initwindow(kGreyScreen, 1, 0);
  winkit::setwindowmodes(winkit::kHideCursor | winkit::kZoom | winkit::kShadow);
  winkit::makewindow(row, kTitleCol, kTitleRows, kTitleCols, attr, kTitleBorderAttr, winkit::kBorderDouble, 1);
  winkit::wwritec(3, title);
  winkit::wwritec(7, version);
  write_notice();
  waitkey();
}

void begin_run(const char* program) {
  set_program(program);
  winkit::set_interrupt_note(std::string(program) + ": interrupted; nothing was written\n");
  static safe::FolderLock lock;  // held to the end of the run
  std::string why;
  if (!lock.acquire(".", &why)) {
    char cwd[PATH_MAX];
    stop(::getcwd(cwd, sizeof cwd) ? cwd : ".", "%s", why.c_str());
  }
}

namespace {

bool ends_nocase(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  if (s.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The accounts in the current folder as a user would type them: the names
// that have both a .dat and an .idx file, regardless of case, without the
// converters' own scratch files.
std::vector<std::string> accounts_here() {
  std::vector<std::string> dats, idxs, out;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (ends_nocase(name, ".dat")) dats.push_back(name.substr(0, name.size() - 4));
      if (ends_nocase(name, ".idx")) idxs.push_back(lower(name.substr(0, name.size() - 4)));
    }
    ::closedir(d);
  }
  for (const std::string& base : dats) {
    const std::string l = lower(base);
    if (l == "sort" || l == "psort") continue;
    if (std::find(idxs.begin(), idxs.end(), l) != idxs.end()) out.push_back(base);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Stops before anything is written when the checker finds the index
// damaged: a walk over a damaged tree can loop, or lose or double bonds.
void check_account_index(const char* index) {
  // The file opened, not whatever the name leads to by now.
  btree::CheckReport report = btree::check_open_file(bondindex.ixfile);
  if (report.ok()) return;
  const btree::CheckProblem& first = report.problems.front();
  btree::print_stop_line(1, first.block);
  stop(index, "the index is damaged at %s: %s%s; nothing was written; %s",
       byte_position(first.block).c_str(), first.what.c_str(),
       report.problems.size() > 1 ? ", and more" : "", repair_advice(index));
}

// A device (a link to /dev/zero reads as endless blank bonds), FIFO or
// folder is no account file: refused before a byte is read.  why is
// safe::not_regular's verdict (null: a regular file).
void refuse_irregular(const char* name, const char* why) {
  if (why) stop(name, "%s; it is not read, and nothing was written", why);
}

}  // namespace

namespace {

// Two files whose names differ only in case are two accounts on this
// system; taking either for the other would convert the wrong bonds.
void refuse_case_twins(const char* name) {
  const std::vector<std::string> twins = names_nocase(".", name);
  if (twins.size() > 1)
    stop(nullptr, "%s: these names differ only in case, so the account named is not known; rename "
         "one of them and give its new name (nothing was converted)", name_list(twins).c_str());
}

}  // namespace

bool open_account(const Layout& l, const char* datafile, const char* indexfile) {
  refuse_case_twins(datafile);
  refuse_case_twins(indexfile);
  char found[256];
  const char* dat = find_nocase(datafile, found, sizeof found);
  if (!bondfile.open(dat)) return false;
  refuse_irregular(dat, safe::not_regular(bondfile.fd()));
  // Kept for the whole run: the library's stop line may name it later.
  static char idx[256];
  char ifound[256];
  std::snprintf(idx, sizeof idx, "%s", find_nocase(indexfile, ifound, sizeof ifound));
  static char dfound[256];
  std::snprintf(dfound, sizeof dfound, "%s", dat);
  bondsurvey = survey_data(bondfile.fd(), l);
  if (bondsurvey.other) {
    const Layout& o = other_version(l);
    stop(nullptr, "%s looks like a version-%d file: convert it with %s", shown(dfound).c_str(), o.version,
         o.program);
  }
  set_account(dfound, idx, l.recover);
  if (int fd = platform::open_file(idx, platform::kRead | platform::kNonBlock); fd >= 0) {
    // The library refuses such a file too; this says why.
    const char* why = safe::not_regular(fd);
    platform::close_file(fd);
    refuse_irregular(idx, why);
  }
  library_file(idx);
  btree::open_index(idx, &bondindex, 1);
  check_account_index(idx);
  return true;
}

void no_account(const char* datafile, bool list_accounts) {
  const int err = errno;
  std::string line;
  if (datafile)
    line = shown(datafile) + ": " + std::strerror(err);
  else
    line = "no account name given";
  if (list_accounts) {
    std::vector<std::string> accounts = accounts_here();
    if (accounts.empty()) {
      line += "; this folder holds no account (a .dat file with its .idx file)";
    } else {
      line += "; accounts in this folder:";
      for (const std::string& a : accounts) line += " " + shown(a);
    }
  }
  note(nullptr, "%s", line.c_str());
  std::exit(1);
}

void list_accounts(const Layout& l, const char* only) {
  std::vector<std::string> accounts = accounts_here();
  if (only)
    std::erase_if(accounts, [only](const std::string& a) { return lower(a) != lower(only); });
  if (accounts.empty())
    note(nullptr, "%s", only ? ("no " + shown(only) + " account in this folder").c_str()
                              : "this folder holds no account (a .dat file with its .idx file)");
  for (const std::string& a : accounts) {
    char found[256];
    const std::string index = find_nocase((a + ".idx").c_str(), found, sizeof found);
    const std::string data = a + ".dat";
    // What the data file holds, beside what the index names.
    std::string about;
    DataSurvey survey;
    const int fd = platform::open_file(data.c_str(), platform::kRead | platform::kNonBlock);
    if (fd >= 0) {
      if (platform::kind_of(fd) == platform::Kind::kRegular) survey = survey_data(fd, l);
      platform::close_file(fd);
    }
    const Layout& v = survey.other ? other_version(l) : l;
    about = ", version " + std::to_string(v.version);
    if (survey.other) about += std::string(": convert it with ") + v.program;
    const btree::CheckReport report = btree::check_file(index.c_str());
    if (!report.ok()) {
      set_account(data.c_str(), index.c_str(), l.recover);
      std::printf("%-8s index damaged (%s)%s; %s\n", shown(a).c_str(), report.problems.front().what.c_str(),
                  about.c_str(), repair_advice(index.c_str()));
      continue;
    }
    const long bonds = report.stats.entries;
    if (!survey.other && (survey.records != bonds || !survey.whole)) {
      about += "; " + shown(data) + " holds " + count_of(survey.records, "record", "records");
      if (!survey.whole) about += " and is cut short inside another";
    }
    std::printf("%-8s %s%s\n", shown(a).c_str(), count_of(bonds, "bond", "bonds").c_str(), about.c_str());
  }
  std::fflush(stdout);
  std::exit(0);
}

std::string output_refusal(const char* name) {
  if (std::strcmp(name, "-") == 0) return "";
  // The name as given and the names that differ from it only in case:
  // made beside an account's file, the result would be taken for it.
  const std::string path = name;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::vector<std::string> there = names_nocase(dir.empty() ? "." : dir.c_str(),
                                                slash == std::string::npos ? path : path.substr(slash + 1));
  for (std::string& n : there) n = dir + n;
  if (platform::exists_at(name) && std::find(there.begin(), there.end(), path) == there.end())
    there.push_back(path);
  for (const std::string& n : there) {
    platform::FileId out;
    const bool known = platform::identify(n.c_str(), &out);
    for (const std::string& a : accounts_here()) {
      for (const char* ext : {".dat", ".idx"}) {
        char found[256];
        platform::FileId id;
        if (known && platform::identify(find_nocase((a + ext).c_str(), found, sizeof found), &id) && id == out)
          return "not written over: " + shown(n) + " is a file of the account " + shown(a) +
                 "; give -o a new name";
      }
    }
    if (ends_nocase(n, ".dat") || ends_nocase(n, ".idx"))
      return "not written over: " + shown(n) +
             " is there, and a .dat or .idx file may be an account's; give -o a new name";
  }
  return "";
}

void refuse_output(const char* name) {
  const std::string why = output_refusal(name);
  if (!why.empty()) stop(name, "%s", why.c_str());
}

int finish_run(const char* product, const char* datafile, bool batch) {
  const int status = bonds_missing() ? 1 : 0;
  // The closing text is about convert.asc and version 8's import; an
  // export for other tools gets the summary line alone.
  if (result_format() != Format::kAsc || is_preview()) {
    print_summary(datafile, true);
    return status;
  }
  // A loss is said before the text that tells the user to go on.
  if (status) {
    std::string words = missing_words(datafile);
    std::printf("%s.\n\n", words.c_str());
  }
  print_closing_text(product);
  print_summary(datafile, batch);
  return status;
}

void print_closing_text(const char* product) {
  if (result_is_convert_asc())
    std::printf("The convert.asc file has now been created.\n\n"
                "Type in KAVLOAD to complete the conversion.\n\n");
  else if (std::strcmp(result_name(), "standard output") == 0)
    std::printf("The lines of convert.asc have been written to standard output.\n\n"
                "KAVLOAD reads convert.asc: save them as convert.asc, then\n"
                "type in KAVLOAD to complete the conversion.\n\n");
  else
    std::printf("The %s file has now been created.\n\n"
                "KAVLOAD reads convert.asc: copy %s to convert.asc, then\n"
                "type in KAVLOAD to complete the conversion.\n\n",
                shown(result_name()).c_str(), shown(result_name()).c_str());
  std::printf(
      "The new file created will be TOVER8.DB, which\n"
      "can be renamed in NORVANE Version 8.\n\n"
      "If you get IMPORT: Key Violation, it means that you\n"
      "have more than one bond with the same Serial Number.\n"
      "You must either go back to an old version of %s\n"
      "to fix the duplicate or edit the CONVERT.ASC file with\n"
      "your favorite text editor.\n",
      product);
}

}  // namespace convert
