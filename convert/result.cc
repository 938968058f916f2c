#include "convert/result.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "util/bytes.h"
#include "convert/message.h"
#include "convert/scratch.h"
#include "convert/state.h"
#include "safe/temporary.h"
#include "program/start.h"
#include "platform/file.h"
#include "winkit/console.h"
#include "program/name.h"

namespace convert {
namespace {

// The result's name, and for "-" its name in messages and the descriptor
// of the real standard output (-1 for a file).
const char* result = "convert.asc";
bool result_named = false;  // by -o
bool preview = false;
Format format = Format::kAsc;
// Formats written beside the result's, each to its default file.
std::vector<Format> also;
int lines_fd = -1;
// What becomes the result: the replacement's temporary, or the spool.
Stream result_stream;

// The lines of a run to standard output, collected in a temporary file
// of the system's temporary folder (named, so that a full folder is said
// as that folder's) and copied out only when all of them could be written.
safe::Temporary lines_spool;

void copy_spool_out() {
  char buf[1 << 16];
  for (std::int64_t at = 0;;) {
    const long n = platform::read_at(lines_spool.fd, buf, sizeof buf, at);
    if (n < 0) fail_errno("read", lines_spool.name.c_str());
    if (n == 0) break;
    for (long done = 0; done < n;) {
      const long w = platform::write_some(lines_fd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail_errno("write", result);
      done += w;
    }
    at += n;
  }
  lines_spool.remove();
}

// Where the lines of listbonds go until they are known to be whole: the
// replacement's temporary file, or the spool of standard output.
int begin_result(safe::Replacement& replacement) {
  std::string why;
  if (lines_fd >= 0) {
    if (!lines_spool.create(platform::join_path(platform::temp_folder(), "lines"), nullptr, &why))
      fail("create", "a temporary file for the lines", why.c_str());
    const int fd = platform::duplicate(lines_spool.fd);
    if (fd < 0) fail_errno("create", lines_spool.name.c_str());
    return fd;
  }
  refuse_account_file(result);
  int fd = replacement.begin(result, &why);
  if (fd < 0) fail("create", result, why.c_str());
  return fd;
}

// The result made public once it is whole: the replacement committed, or
// the spool copied to standard output.  A record that could not be
// listed keeps the previous file and ends the run.
void publish_result(safe::Replacement& replacement) {
  if (tally.unindexed > 0 || tally.unreadable > 0) {
    replacement.discard();
    stop(result, "not written: %s could not be listed%s",
         count_of(tally.unindexed + tally.unreadable, "record", "records").c_str(),
         lines_fd >= 0 ? "" : "; the previous file is kept");
  }
  std::string why;
  if (lines_fd >= 0)
    copy_spool_out();
  else if (!replacement.commit(&why))
    fail("write", result, why.c_str());
  // From here an interrupt leaves the result whole.
  winkit::set_interrupt_note(std::string(program::name()) + ": interrupted; " +
                             (lines_fd >= 0 ? "the lines were written to standard output"
                                            : shown(result) + " was written") + "\n");
}

}  // namespace

const char* result_name() { return result; }

void set_preview() {
  set_result("-");
  preview = true;
}

bool is_preview() { return preview; }

bool result_is_convert_asc() {
  if (lines_fd >= 0) return false;
  std::string_view r = result;
  if (r.starts_with("./")) r.remove_prefix(2);
  return util::equal_nocase(r, "convert.asc");
}

void set_format(Format f) {
  format = f;
  if (!result_named) result = default_result(f);
}

Format result_format() { return format; }

void also_write(Format f) {
  // Each format once, the result's apart: two walks' lines in one file would be neither.
  assert(f != format && std::find(also.begin(), also.end(), f) == also.end());
  also.push_back(f);
}

void set_result(const char* name) {
  result_named = true;
  if (std::strcmp(name, "-") != 0) {
    result = name;
    return;
  }
  result = "standard output";
  std::fflush(stdout);
  platform::binary_stdio();  // the lines as they are, on every system
  lines_fd = platform::duplicate(platform::kStandardOutput);
  if (lines_fd < 0 || !platform::duplicate_onto(platform::kStandardError, platform::kStandardOutput)) fail_errno("write", result);
  // Each write of the lines is checked; what stdout carries now is
  // standard error's.
  program::standard_output_is(nullptr);
}

void open_results(ResultFiles& files) {
  const int out = begin_result(files.replacement);
  // A write that fails names the file written: the spool's, in the
  // temporary folder, when the lines go to standard output.
  files.out = &result_stream;
  files.out->adopt(out, lines_fd >= 0 ? lines_spool.name.c_str() : result);
  for (Format f : also) {
    const char* name = default_result(f);
    refuse_account_file(name);
    auto b = std::make_unique<ResultFiles::Beside>();
    b->format = f;
    std::string why;
    const int fd = b->replacement.begin(name, &why);
    if (fd < 0) fail("create", name, why.c_str());
    b->out.adopt(fd, name);
    files.beside.push_back(std::move(b));
  }
}

void close_results(ResultFiles& files) {
  files.out->close();
  for (auto& b : files.beside) b->out.close();
}

void publish_results(ResultFiles& files) {
  // A result that is not whole stops here, and takes the others with it.
  publish_result(files.replacement);
  for (auto& b : files.beside) {
    std::string why;
    if (!b->replacement.commit(&why)) fail("write", default_result(b->format), why.c_str());
  }
}

}  // namespace convert
