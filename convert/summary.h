// The summary of a run, in a bond owner's words, from the figures of the
// pipeline's Tally: what was written, its face value, what is missing and
// why, the repeated serials and the next step.
#ifndef CONVERT_SUMMARY_H
#define CONVERT_SUMMARY_H

#include <string>

namespace convert {

// Whether bonds of the account are missing from the result: entries
// skipped, or a data file that ends inside a record.  Records no entry
// names are no loss by themselves (see Tally).
bool bonds_missing();
// What is missing, in a bond owner's words ("834 bonds could not be read:
// BIG.dat is cut short"), or "".
std::string missing_words(const char* datafile);

// A sum of money as a bond owner reads it: "18,975".
std::string amount(long long n);

// The line after the closing text, without the program's name: bonds
// written and their face value, bonds that could not be read and why,
// repeated serial numbers.  offered: the page's form, where the results
// are offered for download and not yet written anywhere.
std::string summary_text(const char* datafile, bool offered = false);
// Where that line goes: standard error as every note goes (broken between
// words for a terminal), or standard output as one line (which is
// standard error after set_result("-")).
enum class SummaryTo { kNote, kStandardOutput };
// Sends the line, after the program's name.
void send_summary(const std::string& text, SummaryTo to);

}  // namespace convert

#endif
