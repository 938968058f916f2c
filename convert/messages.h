// The messages an owner can meet both from the programs and on the page,
// in one table: each row has its terminal form (what the programs print,
// with the commands to run) and its page form (the same news for a
// browser: no program names, options or commands; its next step is a
// button of the page).  Forms name their values as {name}; a value a form
// does not name is left out of it.
#ifndef CONVERT_MESSAGES_H
#define CONVERT_MESSAGES_H

#include <span>
#include <string>
#include <string_view>
#include <initializer_list>
#include <utility>

namespace convert {

enum class Msg {
  kIndexDamaged,      // the checker stops a conversion
  kIndexUnreadable,   // the index library cannot read a block
  kIndexMissing,      // a data file without its index
  kDataMissing,       // an index without its data file
  kNoAccount,         // no .dat with its .idx among the files
  kAccount,           // a listed account
  kAccountDamaged,    // a listed account whose index is damaged
  kAccountEmpty,      // a listed account whose data file is empty
  kAccountNotBonds,   // a listed account whose data file holds no bonds
  kDataEmpty,         // a data file alone, empty
  kDataNotBonds,      // a data file alone that holds no bonds
  kBondsMissing,      // bonds not read (a cut data file, wrong places)
  kCancelled,         // a conversion stopped part way
  kRecoveryCancelled, // a recovery stopped part way
  kFileChanged,       // a chosen file changed or went since
  kDropRefused,       // the browser gave nothing of a drop
  kStopForFiles,      // files given during a run: asked before it stops
  kStopToForget,      // "Forget the files" during a run: asked likewise
  kRecoveredFromIndex,
  kRecoveredFromData,
  kRecordsUnnamed,    // records the recovered index does not name
  kRecoveryFailed,    // nothing came back from the index
  kMakeIndexFailed,   // no index could be made from the data file
};

// One row.  terminal is empty where no program meets the case (the page's
// own dead ends: a file changed after it was chosen, a drop refused).
struct MessageRow {
  Msg id;
  const char* key;  // the page's name of the row
  const char* terminal;
  const char* page;
};

// Every row, in Msg's order (asserted).
std::span<const MessageRow> message_rows();
const MessageRow& message_row(Msg id);

// The values, by name; each lives to the end of the call's full
// expression (a temporary std::string is fine).
using MessageValues = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// form with each {name} replaced by its value (the values are not read
// again for names).
std::string filled(std::string_view form, MessageValues values);
inline std::string terminal_form(Msg id, MessageValues values) { return filled(message_row(id).terminal, values); }
inline std::string page_form(Msg id, MessageValues values) { return filled(message_row(id).page, values); }

// The page's form, to the page when it listens (set_page_listener), then
// the terminal form as note(file, ...) does, or as stop does.
void say(Msg id, const char* file, MessageValues values);
[[noreturn]] void say_stop(Msg id, const char* file, MessageValues values);

// Who hears the page's forms: the row's key and its text, or "" and a
// note's own words (without the program's name and the commands after
// them) for a note of no row.  Null: nobody (the programs).
using PageListener = void (*)(const char* key, const std::string& text);
void set_page_listener(PageListener listener);
void tell_page(const char* key, const std::string& text);

}  // namespace convert

#endif
