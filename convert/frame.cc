#include "convert/frame.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "util/bytes.h"
#include "convert/advice.h"
#include "convert/message.h"
#include "convert/messages.h"
#include "convert/names.h"
#include "convert/pipeline.h"
#include "safe/fresh.h"
#include "safe/lock.h"
#include "safe/temporary.h"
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
  winkit::set_interrupt_note(std::string(program) + ": " + terminal_form(Msg::kCancelled, {}) + "\n");
  static safe::FolderLock lock;  // held to the end of the run
  std::string why;
  if (!lock.acquire(".", &why)) stop(safe::folder_shown(".").c_str(), "%s", why.c_str());
}

namespace {

bool ends_nocase(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  if (s.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (util::ascii_lower(s[s.size() - n + i]) != suffix[i]) return false;
  return true;
}

// The accounts in the current folder as a user would type them: the names
// that have both a .dat and an .idx file, regardless of case, without the
// converters' own scratch files.  dat_alone and idx_alone (when given) get
// the files of either kind whose partner is missing.
std::vector<std::string> accounts_here(std::vector<std::string>* dat_alone = nullptr,
                                       std::vector<std::string>* idx_alone = nullptr) {
  std::vector<std::string> dats, idxs, out;
  for (const std::string& name : platform::folder_names(".")) {
    if (ends_nocase(name, ".dat")) dats.push_back(name.substr(0, name.size() - 4));
    if (ends_nocase(name, ".idx")) idxs.push_back(name.substr(0, name.size() - 4));
  }
  // A scratch copy left behind is no account.
  auto scratch = [](const std::string& base) {
    for (const Layout* l : kLayouts) {
      const std::string_view dat = l->sortdat;
      if (util::equal_nocase(base, dat.substr(0, dat.size() - 4))) return true;
    }
    return false;
  };
  auto has = [](const std::vector<std::string>& names, const std::string& base) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return util::equal_nocase(n, base); });
  };
  for (const std::string& base : dats) {
    if (scratch(base)) continue;
    if (has(idxs, base)) out.push_back(base);
    else if (dat_alone) dat_alone->push_back(base + ".dat");
  }
  if (idx_alone)
    for (const std::string& base : idxs)
      if (!scratch(base) && !has(dats, base)) idx_alone->push_back(base + ".idx");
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

}  // namespace

namespace {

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

void no_account(const char* datafile, bool list_accounts) {
  const int err = errno;
  std::string line;
  if (datafile)
    line = terminal_form(Msg::kDataMissing, {{"data", shown(datafile)}, {"error", std::strerror(err)}});
  else
    line = "no account name was given (the name was left empty, or Esc was pressed), so nothing was converted";
  if (list_accounts) {
    std::vector<std::string> accounts = accounts_here();
    if (accounts.empty()) {
      line += "; " + terminal_form(Msg::kNoAccount, {});
      // Started from Explorer, the folder is wherever Explorer chose: say
      // which, and the two ways to the account's own.
      if (platform::own_console()) {
        const std::string here = platform::working_folder(), home = platform::program_folder();
        line += ": " + shown(here.empty() ? "." : here) + " was searched; drop the account's .dat file onto " +
                program() + ".exe, or open a command prompt in the folder of your old files (type cmd in its " +
                "address bar) and run " + shown(platform::join_path(home, program())) + " there";
      }
    } else {
      // Each as the command that converts it.
      line += "; accounts in this folder:";
      for (const std::string& a : accounts) line += " " + shown(a);
      line += accounts.size() == 1 ? "; convert it with this command:" : "; convert one of them with its command:";
      std::vector<Command> commands;
      for (const std::string& a : accounts) {
        Command c{tool_word(program())};
        for (std::string& w : folder_option()) c.push_back(std::move(w));
        c.push_back(a);
        commands.push_back(std::move(c));
      }
      line += command_lines(commands);
    }
  }
  note(nullptr, "%s", line.c_str());
  std::exit(1);
}

std::vector<ListedAccount> listed_accounts(const Layout& l, const char* only, std::vector<std::string>* dat_alone,
                                           std::vector<std::string>* idx_alone) {
  std::vector<std::string> accounts = accounts_here(dat_alone, idx_alone);
  if (only)
    std::erase_if(accounts, [only](const std::string& a) { return !util::equal_nocase(a, only); });
  std::vector<ListedAccount> out;
  for (const std::string& a : accounts) {
    ListedAccount listed;
    listed.name = a;
    char found[256];
    listed.index = find_nocase((a + ".idx").c_str(), found, sizeof found);
    // As found too: robin.DAT beside Robin.idx is the account robin.
    char dfound[256];
    listed.data = find_nocase((a + ".dat").c_str(), dfound, sizeof dfound);
    // What the data file holds, beside what the index names.
    const int fd = platform::open_file(listed.data.c_str(), platform::kRead | platform::kNonBlock);
    if (fd >= 0) {
      if (!safe::not_regular(fd)) listed.survey = survey_data(fd, l);
      platform::close_file(fd);
    }
    listed.layout = listed.survey.other ? &other_version(l) : &l;
    const btree::CheckReport report = btree::check_file(listed.index.c_str());
    if (report.ok()) {
      listed.bonds = report.stats.entries;
    } else {
      listed.problem = report.problems.front().what;
      // The advice names this account's own files.
      set_account(listed.data.c_str(), listed.index.c_str(), listed.layout->recover);
      listed.advice = repair_advice(listed.index.c_str());
    }
    out.push_back(std::move(listed));
  }
  return out;
}

std::string about_account(const ListedAccount& a) {
  std::string about = ", version " + std::to_string(a.layout->version);
  if (a.survey.other) about += std::string(": convert it with ") + a.layout->program;
  if (a.problem.empty() && !a.survey.other && (a.survey.records != a.bonds || !a.survey.whole)) {
    about += "; " + shown(a.data) + " holds " + count_of(a.survey.records, "record", "records");
    if (!a.survey.whole) about += " and is cut short inside another";
  }
  return about;
}

std::string listed_text(const char* form, const ListedAccount& a) {
  const std::string name = shown(a.name);
  char name8[512];
  std::snprintf(name8, sizeof name8, "%-8s", name.c_str());
  return filled(form, {{"name", name},
                       {"name8", name8},
                       {"index", shown(a.index)},
                       {"data", shown(a.data)},
                       {"bonds", count_of(a.bonds, "bond", "bonds")},
                       {"bonds_shown", amount(a.bonds) + (a.bonds == 1 ? " bond" : " bonds")},
                       {"about", about_account(a)},
                       {"problem", a.problem},
                       {"advice", a.advice}});
}

Msg listed_row(const ListedAccount& a) {
  if (a.survey.size == 0) return Msg::kAccountEmpty;
  if (!holds_bonds(a.survey)) return Msg::kAccountNotBonds;
  return a.problem.empty() ? Msg::kAccount : Msg::kAccountDamaged;
}

void list_accounts(const Layout& l, const char* only) {
  const std::vector<ListedAccount> accounts = listed_accounts(l, only);
  if (accounts.empty())
    note(nullptr, "%s", only ? ("no " + shown(only) + " account in this folder").c_str()
                              : terminal_form(Msg::kNoAccount, {}).c_str());
  for (const ListedAccount& a : accounts) {
    // The terminal's listing says an empty or bondless data file as its count.
    const Msg row = a.problem.empty() ? Msg::kAccount : Msg::kAccountDamaged;
    std::printf("%s\n", listed_text(message_row(row).terminal, a).c_str());
  }
  std::fflush(stdout);
  std::exit(0);
}

std::string output_refusal(const char* name, const char* option) {
  if (std::strcmp(name, "-") == 0) return "";
  // The name as given and the names that differ from it only in case:
  // made beside an account's file, the result would be taken for it.
  const std::string path = name;
  const std::string dir(platform::folder_prefix(path));
  std::vector<std::string> there =
      names_nocase(platform::folder_of(path).c_str(), std::string(platform::name_of(path)));
  for (std::string& n : there) n = dir + n;
  if (platform::exists_at(name) && std::find(there.begin(), there.end(), path) == there.end())
    there.push_back(path);
  const std::string again = std::string("give ") + option + " a new name, such as " +
                            (std::strcmp(option, "-o") == 0 ? "robin.asc" : "duplicates.txt");
  for (const std::string& n : there) {
    platform::FileId out;
    const bool known = platform::identify(n.c_str(), &out);
    for (const std::string& a : accounts_here()) {
      for (const char* ext : {".dat", ".idx"}) {
        char found[256];
        platform::FileId id;
        if (known && platform::identify(find_nocase((a + ext).c_str(), found, sizeof found), &id) && id == out)
          return "not written over: " + shown(n) + " is a file of the account " + shown(a) + "; " + again;
      }
    }
    if (ends_nocase(n, ".dat") || ends_nocase(n, ".idx"))
      return "not written over: " + shown(n) + " is there, and a .dat or .idx file may be an account's; " + again;
  }
  if (ends_nocase(path, ".dat") || ends_nocase(path, ".idx"))
    return "not written: a file named .dat or .idx would be taken for an account's file; " + again;
  return "";
}

void refuse_output(const char* name, const char* option) {
  const std::string why = output_refusal(name, option);
  if (!why.empty()) stop(name, "%s", why.c_str());
}

int finish_run(const char* product, const char* datafile, bool batch) {
  const int status = bonds_missing() ? 1 : 0;
  // The closing text is about convert.asc and version 8's import; an
  // export for other tools gets the summary line alone.
  if (!format_of(result_format()).closing || is_preview()) {
    send_summary(summary_text(datafile), SummaryTo::kStandardOutput);
    return status;
  }
  // A loss is said before the text that tells the user to go on.
  if (status) {
    std::printf("%s\n\n", terminal_form(Msg::kBondsMissing, {{"missing", missing_words(datafile)}}).c_str());
  }
  print_closing_text(product);
  send_summary(summary_text(datafile), batch ? SummaryTo::kStandardOutput : SummaryTo::kNote);
  return status;
}

void print_closing_text(const char* product) { std::fputs(closing_text(product).c_str(), stdout); }

std::string closing_text(const char* product) {
  std::string text;
  if (result_is_convert_asc())
    text = "The convert.asc file has now been created.\n\n"
           "Type in KAVLOAD to complete the conversion.\n\n";
  else if (std::strcmp(result_name(), "standard output") == 0)
    text = "The lines of convert.asc have been written to standard output.\n\n"
           "KAVLOAD reads convert.asc: save them as convert.asc, then\n"
           "type in KAVLOAD to complete the conversion.\n\n";
  else
    text = "The " + shown(result_name()) + " file has now been created.\n\n"
           "KAVLOAD reads convert.asc: copy " + shown(result_name()) + " to convert.asc, then\n"
           "type in KAVLOAD to complete the conversion.\n\n";
  char rest[512];
  std::snprintf(rest, sizeof rest,
      "The new file created will be TOVER8.DB, which\n"
      "can be renamed in NORVANE Version 8.\n\n"
      "If you get IMPORT: Key Violation, it means that you\n"
      "have more than one bond with the same Serial Number.\n"
      "You must either go back to an old version of %s\n"
      "to fix the duplicate or edit the CONVERT.ASC file with\n"
      "your favorite text editor.\n",
      product);
  return text + rest;
}

}  // namespace convert
