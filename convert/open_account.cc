#include "convert/open_account.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "util/bytes.h"
#include "convert/accounts.h"
#include "convert/advice.h"
#include "convert/message.h"
#include "convert/messages.h"
#include "convert/names.h"
#include "convert/state.h"
#include "convert/stream.h"
#include "convert/survey.h"
#include "safe/fresh.h"
#include "platform/file.h"

namespace convert {
namespace {

// Stops before anything is written when the checker finds the index
// damaged: a walk over a damaged tree can loop, or lose or double bonds.
void check_account_index(const char* index) {
  // The file opened, not whatever the name leads to by now.
  btree::CheckReport report = btree::check_open_file(bondindex.ixfile);
  if (report.ok()) return;
  const btree::CheckProblem& first = report.problems.front();
  btree::print_stop_line(1, first.block);
  say_stop(Msg::kIndexDamaged, index,
           {{"place", byte_position(first.block)},
            {"problem", first.what},
            {"more", report.problems.size() > 1 ? ", and more" : ""},
            {"advice", repair_advice(index)},
            {"index", shown(index)},
            {"data", shown(bondfile.name())}});
}

// A device, FIFO or folder is no account file: refused before a byte is
// read.  why is safe::not_regular's verdict (null: a regular file).
void refuse_irregular(const char* name, const char* why) {
  if (why) stop(name, "%s; it is not read, and nothing was written", why);
}

// Two files whose names differ only in case are two accounts on this
// system; taking either for the other would convert the wrong bonds.
void refuse_case_twins(const Layout& l, const char* name) {
  const std::vector<std::string> twins = names_nocase(".", name);
  if (twins.size() <= 1) return;
  if (std::strcmp(l.program, "conv5") != 0)
    stop(nullptr, "%s: these names differ only in case, so the account named is not known; rename "
         "one of them and give its new name (nothing was converted)", name_list(twins).c_str());
  // conv5 takes no name: one of them goes to a folder of its own, with
  // the files of its name.
  std::string stem = twins.back().substr(0, twins.back().size() - 4), folder = "other-" + stem;
  for (int n = 2; platform::exists_at(folder.c_str()); ++n) folder = "other-" + stem + "-" + std::to_string(n);
  const bool windows = platform::kPathStyle == platform::PathStyle::windows;
  std::vector<Command> commands{{"mkdir", user_path(folder)}};
  for (const std::string& n : platform::folder_names("."))
    if (n.size() == stem.size() + 4 && n.compare(0, stem.size(), stem) == 0 && n[stem.size()] == '.')
      commands.push_back(windows ? Command{"move", user_path(n), user_path(folder)}
                                 : Command{"mv", "-n", user_path(n), user_path(folder)});
  Command run{tool_word(l.program), "-C", user_path(folder)};
  commands.push_back(run);
  stop(nullptr, "%s: these names differ only in case, and conv5 cannot tell which is meant (nothing was "
       "converted); move one of them, with its index, into a folder of its own and convert it there, with these "
       "commands (then run conv5 here for the other):%s", name_list(twins).c_str(), command_lines(commands).c_str());
}

}  // namespace

namespace {

// A data file of the other version: its program, as a command that runs
// on it.  conv5 reads pellin.dat only, so a version-5 account of another
// name is copied to that name first (when the folder has none).
[[noreturn]] void refuse_other_version(const Layout& l, const char* datafile, const char* indexfile) {
  const Layout& o = other_version(l);
  Command run{tool_word(o.program)};
  for (std::string& w : folder_option()) run.push_back(std::move(w));
  std::vector<Command> commands;
  std::string how = "convert it with " + std::string(o.program);
  if (o.version == 7) {
    std::string name(platform::name_of(datafile));
    name.resize(name.size() - 4);
    run.push_back(name);
  } else if (!util::equal_nocase(platform::name_of(datafile), kV5Data)) {
    if (!names_nocase(".", kV5Data).empty() || !names_nocase(".", kV5Index).empty())
      stop(nullptr, "%s looks like a version-%d file: %s converts only %s with %s, and this folder has one of those "
           "already; copy %s and %s into a folder of their own as %s and %s, and run %s there",
           shown(datafile).c_str(), o.version, o.program, kV5Data, kV5Index, shown(datafile).c_str(),
           shown(indexfile).c_str(), kV5Data, kV5Index, o.program);
    how = std::string(o.program) + " converts only " + kV5Data + " with " + kV5Index +
          ": copy the files to those names, then convert them, with these commands";
    const bool windows = platform::kPathStyle == platform::PathStyle::windows;
    for (const auto& [from, to] : {std::pair{datafile, kV5Data}, std::pair{indexfile, kV5Index}})
      commands.push_back(windows ? Command{"copy", user_path(from), user_path(to)}
                                 : Command{"cp", "-n", user_path(from), user_path(to)});
  }
  if (o.version == 5) run.push_back("--batch");  // plain lines, no screens: the account is known
  commands.push_back(run);
  stop(nullptr, "%s looks like a version-%d file: %s:%s", shown(datafile).c_str(), o.version, how.c_str(),
       command_lines(commands).c_str());
}

}  // namespace

bool open_account(const Layout& l, const char* datafile, const char* indexfile) {
  refuse_case_twins(l, datafile);
  refuse_case_twins(l, indexfile);
  char found[256];
  const char* dat = find_nocase(datafile, found, sizeof found);
  const char* refused = nullptr;
  if (!bondfile.open(dat, &refused)) {
    refuse_irregular(dat, refused);
    return false;
  }
  // Kept for the whole run: the library's stop line may name it later.
  static char idx[256];
  char ifound[256];
  std::snprintf(idx, sizeof idx, "%s", find_nocase(indexfile, ifound, sizeof ifound));
  static char dfound[256];
  std::snprintf(dfound, sizeof dfound, "%s", dat);
  bondsurvey = survey_data(bondfile.fd(), l);
  if (bondsurvey.other) refuse_other_version(l, dfound, idx);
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

void account_files(char* namefile, char* datafile, char* indexfile) {
  for (std::size_t n = std::strlen(namefile); n > 0 && (namefile[n - 1] == ' ' || namefile[n - 1] == '\t');)
    namefile[--n] = '\0';
  for (char* p = namefile; *p; ++p) *p = util::ascii_upper(*p);
  std::snprintf(datafile, kAccountFileCap, "%s.dat", namefile);
  std::snprintf(indexfile, kAccountFileCap, "%s.idx", namefile);
}

void open_named(const char* account, char* indexfile) {
  char namefile[kAccountFileCap];
  char datafile[kAccountFileCap];
  std::snprintf(namefile, sizeof namefile, "%s", account);  // the parser kept it to 8
  account_files(namefile, datafile, indexfile);
  if (!open_account(kBondRec, datafile, indexfile)) no_account(datafile, true);
}

}  // namespace convert
