// A converted run's start and end: the folder's lock taken before
// anything is read, and the status, the closing text and the summary
// line at the end.
#ifndef CONVERT_RUN_H
#define CONVERT_RUN_H

namespace convert {

// Sets the program's name for messages (program::set_name) and takes the
// folder's lock (one conversion per folder); a second run ends here with
// status 1, having touched nothing.
void begin_run(const char* name);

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
