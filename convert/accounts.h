// The accounts of the current folder: found regardless of case, listed
// with what each holds (--list, the page, the "no account" stop).
#ifndef CONVERT_ACCOUNTS_H
#define CONVERT_ACCOUNTS_H

#include <string>
#include <vector>

#include "convert/layout.h"
#include "convert/messages.h"
#include "convert/survey.h"

namespace convert {

// The accounts in the current folder as a user would type them: the names
// that have both a .dat and an .idx file, regardless of case, without the
// converters' own scratch files.  dat_alone and idx_alone (when given) get
// the files of either kind whose partner is missing.
std::vector<std::string> accounts_here(std::vector<std::string>* dat_alone = nullptr,
                                       std::vector<std::string>* idx_alone = nullptr);

// The end of a run without an account: one line on standard error naming
// datafile (null: no name was given) and the reason in errno, with the
// accounts that are in the folder when list_accounts; exit status 1.
[[noreturn]] void no_account(const char* datafile, bool list_accounts);

// One account of the current folder as --list shows it: the name as the
// user would type it, its index as found, and the bonds its index holds,
// or the checker's first problem (then advice says what to do).
// Its data file's survey under l (survey_data) gives the version it is of:
// layout is l, or the other version's when the file is of that one.
struct ListedAccount {
  std::string name, index, data;
  long bonds = 0;
  std::string problem, advice;
  DataSurvey survey;
  const Layout* layout = nullptr;
};
// The folder's accounts (only: just the one of that name, regardless of
// case), sorted by name; dat_alone and idx_alone, when given, get the
// .dat files without an .idx beside them and the reverse, as found.
std::vector<ListedAccount> listed_accounts(const Layout& l, const char* only,
                                           std::vector<std::string>* dat_alone = nullptr,
                                           std::vector<std::string>* idx_alone = nullptr);
// What --list says after the bonds: ", version 7", the program to use for
// a file of the other version, and what the data file holds when it is not
// one record per bond.
std::string about_account(const ListedAccount& a);
// form (a terminal or a page form of a listed account's row) with the
// account's values (convert/messages.h): name (and name8, padded to the
// listing's 8 columns), index, data, bonds ("18 bonds"), bonds_shown
// ("1,000,000 bonds"), about, problem, advice.
std::string listed_text(const char* form, const ListedAccount& a);
// The page's message for a listed account: its data file empty, or
// holding no bonds, then its index damaged, else the count.
Msg listed_row(const ListedAccount& a);

// --list: each account of the current folder as the user would type it,
// with the number of bonds its index holds and the version its data file
// is of (l's, or the other's with the program to use), and what that file
// holds when it is not one record per bond; one line each on standard
// output, then exit status 0.  With only, just the account of that name
// (regardless of case).  An index the checker finds damaged is listed as
// such, with what to do.  Nothing is written.
[[noreturn]] void list_accounts(const Layout& l, const char* only);

}  // namespace convert

#endif
