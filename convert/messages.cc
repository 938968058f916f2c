/*
 * Holds the one table of messages and turns a row of it into text, for a browser page and for a
 * terminal. A call names a row and hands over values; the row is found by using its id as an
 * index, its forms have their {name} places replaced, and the page's text goes to the listener
 * before the terminal's goes through note(). note() itself also reports to the page, so a flag
 * shared by say() and tell_page() keeps one message from arriving there twice. The listener and
 * the flag are plain globals without a lock, and a listener hears only what is said after it has
 * been set.
 */
#include "convert/messages.h"

#include <cassert>
#include <cstdlib>

#include "convert/message.h"

namespace convert {
namespace {

// The page's forms end with the step the page offers next (its buttons
// say the rest); the terminal's with the commands that take it.  What the
// index checker found ({problem}, at a byte position {place}) is said on
// the terminal only: it speaks of the file's blocks, not of bonds.
constexpr MessageRow kRows[] = {
    {Msg::kIndexDamaged, "index-damaged",
     "the index is damaged at {place}: {problem}{more}; nothing was written; {advice}",
     "The index {index} is damaged: nothing was converted, so that no bond is lost or counted twice. "
     "Next: get the bonds back from it; the bonds it still names come back, each checked against {data}."},
    {Msg::kIndexUnreadable, "index-unreadable", "cannot read the index at {place}: it is cut short or damaged; {advice}",
     "The index {index} cannot be read: it is cut short or damaged, and nothing was converted. Next: get the bonds "
     "back from it; the bonds it still names come back, each checked against {data}."},
    {Msg::kIndexMissing, "index-missing",
     "cannot open the index: {error}; make it again from {data} with this command:{commands}",
     "{data} has no index beside it: add {index} too (you can give it now: it is added to the files given), or "
     "make the index anew from {data} (every bond record in it comes back)."},
    {Msg::kDataMissing, "data-missing", "{data}: {error}",
     "{index} has no data file beside it: add {data} too (you can give it now: it is added to the files given)."},
    {Msg::kNoAccount, "no-account", "this folder holds no account (a .dat file with its .idx file)",
     "No account found: an account is a .dat file with its .idx file."},
    {Msg::kAccount, "account", "{name8} {bonds}{about}", "{name}: {bonds_shown}{about}"},
    {Msg::kAccountDamaged, "account-damaged", "{name8} index damaged ({problem}){about}; {advice}",
     "{name}: the index {index} is damaged{about}."},
    {Msg::kAccountEmpty, "account-empty", "",
     "{name}: no bonds: {data} is empty (the old program makes an account's files so before its first bond). "
     "Nothing to convert; if your bonds are in another account, give its two files."},
    {Msg::kAccountNotBonds, "account-not-bonds", "",
     "{name}: {data} holds no bond records: it is not the data file of a version 7 or version 5 account. Nothing "
     "to convert; give the account's own .dat file."},
    {Msg::kDataEmpty, "data-empty", "", "{data} is empty: it holds no bonds. Nothing to convert from it."},
    {Msg::kDataNotBonds, "data-not-bonds", "",
     "{data} holds no bond records: it is not the data file of a version 7 or version 5 account. Nothing to "
     "convert from it."},
    {Msg::kBondsMissing, "bonds-missing", "{missing}.",
     "Not every bond could be read: {missing}. The files below hold the bonds that could be read; keep your old "
     "files."},
    {Msg::kCancelled, "cancelled", "interrupted; nothing was written", "Cancelled: nothing was converted."},
    {Msg::kRecoveryCancelled, "recovery-cancelled", "", "Cancelled: nothing was recovered."},
    {Msg::kFileChanged, "file-changed", "", "{file} changed after you chose it: choose the files again."},
    {Msg::kDropRefused, "drop-refused", "",
     "This browser did not let the page read what was dropped. Use \"Choose files\" or \"Choose a folder\" "
     "instead: they give the page the same files."},
    {Msg::kStopForFiles, "stop-for-files", "",
     "The page is still working on your bonds. Stop that now and take the new files? (Cancel: the work goes on, "
     "and the new files are taken when it has ended.)"},
    {Msg::kStopToForget, "stop-to-forget", "",
     "The page is still working on your bonds. Stop that now and let go of every file given?"},
    {Msg::kRecoveredFromIndex, "recovered-from-index", "",
     "{bonds} came back from the damaged index {damaged}; they are converted below. To use the recovered index in "
     "the old program, keep the damaged file aside and give {index} its name."},
    {Msg::kRecoveredFromData, "recovered-from-data", "",
     "{bonds} came back from {data}, in a new index {index}; they are converted below."},
    {Msg::kRecordsUnnamed, "records-unnamed", "",
     "{data} holds {records}: {left} not among them (bonds whose entries were lost, or bonds deleted in the old "
     "program; the recovery's report, {report}, says more)."},
    {Msg::kRecoveryFailed, "recovery-failed", "",
     "Nothing could be got back from {damaged}: it is too damaged to read, or it is not an index at all. Next: make "
     "a new index from {data} alone; every bond record in it comes back (also bonds you deleted in the old "
     "program, which you can take out again in version 8)."},
    {Msg::kMakeIndexFailed, "make-index-failed", "",
     "No index could be made from {data}: it holds no bond records that could be read. Nothing was converted; "
     "keep your old files, and give the account's own .dat file if this is not it."},
};

// Compares each row's id with its position while compiling, because message_row() indexes the
// table by id and never searches it. A row put in the wrong place would otherwise give a message
// another one's text; with the assertion below it does not build.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<std::size_t>(kRows[i].id) != i) return false;
  return true;
}
static_assert(in_order(), "the rows are in Msg's order");

PageListener listener = nullptr;
// Set while say() prints its terminal form: the page has its form already.
bool page_told = false;

}  // namespace

// The span looks into the constant table itself, so it stays valid for the whole run.
std::span<const MessageRow> message_rows() { return kRows; }

// There is no range check: id must be one of Msg's enumerators that has a row.
const MessageRow& message_row(Msg id) { return kRows[static_cast<std::size_t>(id)]; }

// Copies the form piece by piece. For "{data}: {error}" the first brace is at 0 and its partner at
// 5, so the name is the 4 characters "data" and the scan goes on at 6; the ": " is copied next, up
// to the brace at 8.
std::string filled(std::string_view form, MessageValues values) {
  std::string out;
  for (std::size_t at = 0; at < form.size();) {
    const std::size_t open = form.find('{', at);
    // No further name: the rest of the form is copied as it stands. A form without names comes out
    // unchanged, an empty one as an empty string.
    if (open == std::string_view::npos) {
      out.append(form, at);
      break;
    }
    out.append(form, at, open - at);
    const std::size_t close = form.find('}', open);
    assert(close != std::string_view::npos);
    const std::string_view name = form.substr(open + 1, close - open - 1);
    bool found = false;
    // The first value with a matching key wins, and the same name may occur several times in a
    // form.
    for (const auto& [key, value] : values)
      if (key == name) {
        out += value;
        found = true;
        break;
      }
    // Only a name without a value trips this. Values the form doesn't name pass unnoticed, which
    // lets say() fill both forms from one list.
    assert(found && "every name of a form has its value");
    (void)found;
    // The scan moves on in the form, not in the output, so a brace inside a value, such as a file
    // name, is never taken for a name.
    at = close + 1;
  }
  return out;
}

void set_page_listener(PageListener l) { listener = l; }

// Does nothing without a listener, or while say() is printing.
void tell_page(const char* key, const std::string& text) {
  if (listener && !page_told) listener(key, text);
}

void say(Msg id, const char* file, MessageValues values) {
  const MessageRow& row = message_row(id);
  // Rows with an empty terminal form are for the page alone and must not come through here.
  assert(*row.terminal);
  tell_page(row.key, filled(row.page, values));
  // note() passes its own words to tell_page(); the flag holds them back, and must be cleared
  // afterwards or later plain notes would not reach the page.
  page_told = true;
  // The filled text goes in as an argument, not as the format, since a value may contain a percent
  // sign.
  note(file, "%s", filled(row.terminal, values).c_str());
  page_told = false;
}

// The page has its text before the process ends with status 1.
void say_stop(Msg id, const char* file, MessageValues values) {
  say(id, file, values);
  std::exit(1);
}

}  // namespace convert
