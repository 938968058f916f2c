/*
 * Turns the figures that a run left in the shared tally and bondsurvey into one line of text, and
 * sends that line. summary_text builds it clause by clause, and bonds_missing decides whether the
 * clause from missing_words goes in. send_summary then takes the finished text to standard output
 * or to note. The code only reads the shared state, so the run must have filled it before the text
 * is built.
 */
#include "convert/summary.h"

#include <cstdio>
#include <string>

#include "convert/message.h"
#include "convert/repeated.h"
#include "convert/result.h"
#include "convert/state.h"
#include "program/name.h"

namespace convert {

// Each condition tested here has a matching clause in missing_words; one added here alone would
// leave summary_text with a bare "; ".
bool bonds_missing() {
  return tally.past_end + tally.bad_pos + tally.off_boundary + tally.named_twice > 0 || !bondsurvey.whole;
}

std::string amount(long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 18975 that is at
    // i = 2, with 3 left, giving "18,975". The i > 0 test keeps 975 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

std::string bonds_count(long n) { return count_of(n, "bond", "bonds"); }

}  // namespace

std::string missing_words(const char* datafile) {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
  // A count of unread bonds takes precedence over the survey's finding, so a data file cut short
  // is reported once.
  if (tally.past_end > 0)
    add(bonds_count(tally.past_end) + " could not be read: " + shown(datafile) + " is cut short");
  else if (!bondsurvey.whole)
    add(shown(datafile) + " is cut short: it ends inside a bond's record");
  if (const long bad = tally.bad_pos + tally.off_boundary; bad > 0)
    add(bonds_count(bad) + " could not be read: the index gives places in " + shown(datafile) +
        " that hold no bond");
  if (tally.named_twice > 0)
    add(bonds_count(tally.named_twice) + " could not be read: the index gives " +
        (tally.named_twice == 1 ? "two bonds the same place" : "bonds places of other bonds") + " in " +
        shown(datafile) + ", so a bond's own place is lost");
  return s;
}

void send_summary(const std::string& text, SummaryTo to) {
  switch (to) {
    case SummaryTo::kStandardOutput:
      std::printf("%s: %s\n", program::name(), text.c_str());
      std::fflush(stdout);
      return;
    case SummaryTo::kNote:
      // The text holds file names, where a '%' would be misread if it were passed as the format
      // itself.
      note(nullptr, "%s", text.c_str());
      return;
  }
}

std::string summary_text(const char* datafile, bool offered) {
  // A preview takes precedence over offered.
  std::string s = bonds_count(tally.bonds) + (is_preview() ? " shown (a preview: nothing was written)"
                                              : offered ? std::string(" ready to download")
                                                        : " written to " + std::string(result_name()));
  if (tally.bonds > 0) {
    s += ", face value " + amount(tally.face_value) + " in series " + layout_converted().series;
    if (tally.not_numbers > 0)
      s += " (" + count_of(tally.not_numbers, "value", "values") + " not a number left out)";
  }
  if (bonds_missing()) s += "; " + missing_words(datafile);
  if (!tally.repeated.empty()) {
    // One line: the first few, then how many more.
    constexpr std::size_t kShown = 20;
    s += "; serial numbers on more than one bond:";
    for (std::size_t i = 0; i < tally.repeated.size() && i < kShown; ++i)
      s += " " + shown(tally.repeated[i]);
    // With 23 repeated serials the loop names 20 and this adds " and 3 more".
    if (tally.repeated.size() > kShown)
      s += " and " + std::to_string(tally.repeated.size() - kShown) + " more" +
           (duplicates_name() ? std::string(" (all in ") + shown(duplicates_name()) + (offered ? ", ready to download)" : ")")
                       : std::string(" (--duplicates FILE lists them all)"));
  }
  // The next step last, as its commands: the index is mended from the
  // data file when it named places wrongly; records it does not name are
  // shown, not added (a deleted bond's record stays behind too).
  const bool index_wrong = tally.bad_pos + tally.off_boundary + tally.named_twice > 0;
  // The command that lists these records is given only when the index placed no bond wrongly and
  // the results are not merely offered.
  if (tally.unnamed > 0)
    s += "; " + shown(datafile) + " holds " + count_of(tally.unnamed, "record", "records") +
         " that no entry of the index names: " + (tally.unnamed == 1 ? "it may be a bond" : "they may be bonds") +
         " deleted in the old program" +
         (index_wrong ? "" : std::string(", or bonds whose entries were lost") +
                                 (offered ? "" : "; they are listed by:" + unnamed_records_command()));
  // The page has no shell: its own words and buttons give the next step.
  if (index_wrong && !offered) s += "; " + account_repair_advice();
  return s;
}

}  // namespace convert
