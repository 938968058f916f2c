// Where a conversion's result goes: convert.asc, the file of -o or
// --format, or standard output, and the formats the page asks for beside
// it.  Each is written whole into a temporary (standard output's lines
// into a spool) and published only once the walk that lists the bonds
// succeeded.
#ifndef CONVERT_RESULT_H
#define CONVERT_RESULT_H

#include <memory>
#include <vector>

#include "convert/export.h"
#include "convert/stream.h"
#include "safe/publish.h"

namespace convert {

// What listbonds writes: the convert.asc lines (the default), or CSV or
// JSON, each to its own default file.  Called before set_result, and
// before each reports when one run writes several formats.
void set_format(Format f);
Format result_format();

// listbonds writes the bonds in f too, in the same walk, to f's default
// file (replaced the same way as the result): one pass for every format
// the page offers.  Called before the run, after set_format.
void also_write(Format f);

// The file listbonds writes instead of convert.asc, replaced the same way;
// "-" writes the lines to standard output, only after the whole walk has
// succeeded, and sends everything else the program prints on standard
// output to standard error from now on.  Called once, before the run.
void set_result(const char* name);

// A preview: set_result("-"), and the summary says that nothing was
// written.  Called once, before the run.
void set_preview();
bool is_preview();

// The name of what listbonds writes: "convert.asc", the file of -o or
// --format, or "standard output".
const char* result_name();
// Whether that is the convert.asc that KAVLOAD reads in this folder.
bool result_is_convert_asc();

// The files of one listbonds while they are written: the result's lines
// (out) and each format of also_write, each in its temporary until
// publish_results.  No Stream is on the stack (each holds its 64 KiB
// buffer): out is the run's one result stream, each Beside on the heap.
struct ResultFiles {
  struct Beside {
    Format format;
    safe::Replacement replacement;
    Stream out;
  };
  safe::Replacement replacement;  // the result's; unused for standard output
  Stream* out = nullptr;
  std::vector<std::unique_ptr<Beside>> beside;
};

// Opens them all: the result's lines into the replacement's temporary, or
// into the spool of standard output; ends the run when one cannot be made.
void open_results(ResultFiles& files);
// Closes their streams, once the walk has written them.
void close_results(ResultFiles& files);
// Makes them public once whole: the replacement committed, or the spool
// copied to standard output, then the formats beside it.  A record that
// could not be listed keeps the previous file and ends the run.
void publish_results(ResultFiles& files);

}  // namespace convert

#endif
