// What the two converters' program frames share: the key prompt, the
// ownership notice of the title window, opening the old files and the
// closing text.
#ifndef CONVERT_FRAME_H
#define CONVERT_FRAME_H

#include <cstddef>
#include <string>
#include <vector>

#include "convert/layout.h"
#include "convert/messages.h"
#include "convert/survey.h"

namespace convert {

// The last key code read by waitkey; nothing else reads it.
extern int ch;

// Shows "press any key ..." at the bottom right in the attribute already
// there and waits for one key press, reading both codes of an extended
// key.  The prompt stays on the screen until clear_key_prompt.
void waitkey();
void clear_key_prompt();

// The title screen up to the key press: the blank grey base screen, the
// 40-column title window zooming open at `row` with its shadow, interior in
// attr, the program's two lines and the ownership notice, then waitkey.
// The window and the key prompt stay; each program removes them its way.
void title_window(int row, int attr, const char* title, const char* version);

// Sets the program name for messages and takes the folder's lock (one
// conversion per folder); a second run ends here with status 1, having
// touched nothing.
void begin_run(const char* program);

// Opens datafile for reading and writing (reading only when writing is
// refused) and its index indexfile, each found regardless of case when the
// exact name is missing; nothing is ever created.  Both go in bondfile and
// bondindex, and what the data file holds in bondsurvey.  False, with
// errno set and nothing opened, when datafile cannot be opened.  Two
// files whose names differ only in case from datafile's (or indexfile's)
// end the program naming both; so does a data file of the other version
// (survey_data), naming the program to use.  An index that cannot be opened ends the program in
// the index library; one the checker finds damaged ends it with the
// library's read-error line and a line naming the first problem and the
// recover command for records of layout l.
bool open_account(const Layout& l, const char* datafile, const char* indexfile);

// The longest file name of an account name: 8 characters of up to 4 bytes
// (UTF-8), an extension and a NUL.
inline constexpr std::size_t kAccountFileCap = 8 * 4 + 5;

// The file names of an account name (conv7's), as the old program made
// them: blanks at its end dropped (a DOS name cannot end in one), ASCII
// letters of namefile upper-cased in place (the bytes of other
// characters stay as typed, so the name opens the file named), then the
// lower-case extensions.  datafile and indexfile hold kAccountFileCap bytes.
void account_files(char* namefile, char* datafile, char* indexfile);

// Opens the version-7 account of that name (at most 8 characters) without
// a window; returns only when it is open, and ends the run with the plain
// line when it is not there.  indexfile holds kAccountFileCap bytes.
void open_named(const char* account, char* indexfile);

// The one version-5 account, as conv5 opens it.
inline constexpr char kV5Account[] = "pellin";
inline constexpr char kV5Data[] = "pellin.dat";
inline constexpr char kV5Index[] = "pellin.idx";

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

// -o NAME (or --duplicates NAME: option names which) must not be written
// over a user's file, nor beside one under another case of its name: when
// NAME, or a name that differs from it only in case, is a file of one of
// the folder's accounts, or NAME ends in .dat or .idx (there or not: a
// result under such a name would be taken for an account's file, and
// --list would call it a damaged index), output_refusal gives the reason
// ("" when NAME may be written) and refuse_output ends the run with it,
// exit status 1.
std::string output_refusal(const char* name, const char* option = "-o");
void refuse_output(const char* name, const char* option = "-o");

// Prints the closing text on standard output: the file written and, when
// it is not the folder's convert.asc, that KAVLOAD reads convert.asc;
// product names the old product in the line about mending duplicates.
void print_closing_text(const char* product);
std::string closing_text(const char* product);

// The end of a converted run: the closing text (ending with a line end, so
// that the summary starts on a line of its own whatever shares the output),
// then the summary line of datafile: without the screens (batch) on
// standard output, as plain lines for a script; with them on standard
// error as it always was.  A CSV or JSON export, or a preview, has no closing text: the
// summary alone, on standard output in both modes.  When bonds are missing
// (bonds_missing) that is said before the closing text too, and the
// status is 1 (the result is still written); else 0.
int finish_run(const char* product, const char* datafile, bool batch);

}  // namespace convert

#endif
