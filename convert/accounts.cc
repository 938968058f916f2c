/*
 * Pairs the .dat and .idx names of the current folder into accounts, then reports them either as a
 * listing or as help in the line that ends a failed run. Both ways start from accounts_here;
 * listed_accounts adds a survey of the data file and a check of the index to each pair. The text
 * functions work from that gathered result and open no file again. Names are looked up in the
 * current folder, so a move to the account's folder has to come before these calls. no_account and
 * list_accounts end the process themselves, with status 1 and 0.
 */
#include "convert/accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btree/check.h"
#include "util/bytes.h"
#include "convert/advice.h"
#include "convert/message.h"
#include "convert/messages.h"
#include "convert/names.h"
#include "convert/stream.h"
#include "convert/summary.h"
#include "safe/fresh.h"
#include "platform/file.h"
#include "program/name.h"

namespace convert {

// Splits the folder's names by extension in one pass, then matches the two lists by base name.
// ROBIN.DAT beside robin.idx gives ROBIN: the spelling comes from the .dat file. The lists of lone
// files are appended to, not cleared, and only the returned accounts are sorted.
std::vector<std::string> accounts_here(std::vector<std::string>* dat_alone, std::vector<std::string>* idx_alone) {
  std::vector<std::string> dats, idxs, out;
  for (const std::string& name : platform::folder_names(".")) {
    if (ends_nocase(name, ".dat")) dats.push_back(name.substr(0, name.size() - 4));
    if (ends_nocase(name, ".idx")) idxs.push_back(name.substr(0, name.size() - 4));
  }
  // A scratch copy left behind is no account.
  auto scratch = [](const std::string& base) {
    for (const Layout* l : kLayouts) {
      // The layout's own scratch name less its four-character extension, so that it compares with
      // a base name.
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
    // The extension is put back in lower case, whatever case the file has: OLD.DAT without an
    // index is given as OLD.dat.
    if (has(idxs, base)) out.push_back(base);
    else if (dat_alone) dat_alone->push_back(base + ".dat");
  }
  if (idx_alone)
    for (const std::string& base : idxs)
      if (!scratch(base) && !has(dats, base)) idx_alone->push_back(base + ".idx");
  // Byte order, so capitals sort before small letters.
  std::sort(out.begin(), out.end());
  return out;
}

void no_account(const char* datafile, bool list_accounts) {
  // Taken before anything else runs, since the calls below may change errno and the message needs
  // the caller's reason.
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
        // The program's own folder goes into the command because a prompt opened in the account's
        // folder may not find the program by name alone.
        const std::string here = platform::working_folder(), home = platform::program_folder();
        line += ": " + shown(here.empty() ? "." : here) + " was searched; drop the account's .dat file onto " +
                program::name() + ".exe, or open a command prompt in the folder of your old files (type cmd in its " +
                "address bar) and run " + shown(platform::join_path(home, program::name())) + " there";
      }
    } else {
      // Each as the command that converts it.
      line += "; accounts in this folder:";
      for (const std::string& a : accounts) line += " " + shown(a);
      line += accounts.size() == 1 ? "; convert it with this command:" : "; convert one of them with its command:";
      std::vector<Command> commands;
      for (const std::string& a : accounts) {
        // The program's word comes ready for the shell, and command_lines leaves a command's first
        // word as it is; the words after it are plain names that it quotes.
        Command c{tool_word(program::name())};
        for (std::string& w : folder_option()) c.push_back(std::move(w));
        c.push_back(a);
        commands.push_back(std::move(c));
      }
      line += command_lines(commands);
    }
  }
  // The line goes through "%s" because it holds file names, and a % in one must not be read as a
  // format.
  note(nullptr, "%s", line.c_str());
  std::exit(1);
}

// One entry for each account that only lets through, damaged ones included: a bad index fills
// problem and advice and leaves bonds at 0.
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
      // Only the first problem is kept, so a failed report must hold at least one.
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
  // The counts are compared only when the index is sound and the file is of this version; a
  // damaged index leaves bonds at 0, which would differ from nearly every file. With 18 bonds and
  // 19 records the text ends "; ROBIN.dat holds 19 records".
  if (a.problem.empty() && !a.survey.other && (a.survey.records != a.bonds || !a.survey.whole)) {
    about += "; " + shown(a.data) + " holds " + count_of(a.survey.records, "record", "records");
    if (!a.survey.whole) about += " and is cut short inside another";
  }
  return about;
}

std::string listed_text(const char* form, const ListedAccount& a) {
  const std::string name = shown(a.name);
  char name8[512];
  // Pads on the right to eight: ROBIN gets three blanks, and a longer name is not cut to eight.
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
  // The data file is judged before the index, so an empty file is reported as empty even when its
  // index is damaged too.
  if (a.survey.size == 0) return Msg::kAccountEmpty;
  if (!holds_bonds(a.survey)) return Msg::kAccountNotBonds;
  return a.problem.empty() ? Msg::kAccount : Msg::kAccountDamaged;
}

// Finding no account is not a failure here: the note is given, the loop has nothing to print and
// the status is still 0.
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

}  // namespace convert
