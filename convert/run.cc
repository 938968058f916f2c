#include "convert/run.h"

#include <cstdio>
#include <string>

#include "convert/closing.h"
#include "convert/export.h"
#include "convert/message.h"
#include "convert/messages.h"
#include "convert/result.h"
#include "convert/summary.h"
#include "program/name.h"
#include "safe/lock.h"
#include "safe/temporary.h"
#include "winkit/console.h"

namespace convert {

void begin_run(const char* name) {
  program::set_name(name);
  winkit::set_interrupt_note(std::string(name) + ": " + terminal_form(Msg::kCancelled, {}) + "\n");
  static safe::FolderLock lock;  // held to the end of the run
  std::string why;
  if (!lock.acquire(".", &why)) stop(safe::folder_shown(".").c_str(), "%s", why.c_str());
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

}  // namespace convert
