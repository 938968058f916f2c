
#include <cerrno>
#include <charconv>
#include <cstring>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "convert/message.h"
#include "convert/names.h"
#include "safe/lock.h"
#include "safe/publish.h"
#include "safe/temporary.h"
#include "program/start.h"
#include "tools/bptool/file_commands.h"
#include "tools/bptool/key_text.h"
#include "platform/file.h"
#include "tools/bptool/read_line.h"

namespace bptool {
namespace {

struct Line {
  long number;
  btree::ENTRY entry;
};

// Parses "RECPTR<TAB>KEY" into *e; false with *why set.
bool parse_dump_line(std::string_view text, btree::ENTRY* e, std::string* why) {
  std::size_t tab = text.find('\t');
  if (tab == std::string_view::npos) {
    *why = "not RECPTR<TAB>KEY";
    return false;
  }
  std::optional<std::int32_t> recptr = parse_recpos(text.substr(0, tab));
  if (!recptr) {
    *why = "RECPTR must be a signed decimal 32-bit integer";
    return false;
  }
  return entry_from_token(text.substr(tab + 1), *recptr, e, why);
}

// Parses the header line; false with *why set.  A format this program
// does not know is refused rather than guessed at.
bool parse_header(std::string_view text, bool* repeated, std::string* why) {
  const std::string_view word = kDumpHeader;
  if (!text.starts_with(word) || text.size() < word.size() + 1 || text[word.size()] != ' ') {
    *why = std::string("not a dump header (") + kDumpHeader + " FORMAT dup|nodup)";
    return false;
  }
  text.remove_prefix(word.size() + 1);
  const std::size_t blank = text.find(' ');
  const std::string_view format = text.substr(0, blank);
  int n = 0;
  auto [end, ec] = std::from_chars(format.data(), format.data() + format.size(), n);
  if (ec != std::errc() || end != format.data() + format.size() || n < 1) {
    *why = "the dump format must be a whole number";
    return false;
  }
  if (n > kDumpFormat) {
    *why = "dump format " + std::string(format) + " is newer than this bptool reads (" +
           std::to_string(kDumpFormat) + ")";
    return false;
  }
  const std::string_view flag = blank == std::string_view::npos ? "" : text.substr(blank + 1);
  if (flag != "dup" && flag != "nodup") {
    *why = "the header must end in dup or nodup";
    return false;
  }
  *repeated = flag == "dup";
  return true;
}

}  // namespace

int dump(const char* path, std::FILE* out) {
  btree::IX_DESC ix{};
  btree::open_index(path, &ix, 0);
  // Gathered first: the header says whether keys repeat, and a stop of
  // the library half way leaves no partial dump on the output.
  std::string body, previous;
  bool repeated = false, first = true;
  btree::ENTRY e{};
  while (btree::next_key(&e, &ix) == 1) {
    std::string key(entry_key(e));
    repeated = repeated || (!first && key == previous);  // key order: equal keys are adjacent
    body += std::to_string(e.recptr) + '\t' + encode_key(key) + '\n';
    previous = std::move(key);
    first = false;
  }
  btree::close_index(&ix);
  std::fprintf(out, "%s %d %s\n", kDumpHeader, kDumpFormat, repeated ? "dup" : "nodup");
  std::fwrite(body.data(), 1, body.size(), out);
  // A write error on out is found and said at exit (start_program).
  return 0;
}

int load(const char* path, Dup choice, std::FILE* in, bool allow_empty) {
  std::vector<Line> lines;
  std::string buf;
  bool dup = choice == Dup::kYes, header = false;
  for (long number = 1; read_line(in, &buf); ++number) {
    std::string_view text(buf);
    Line l{number, {}};
    std::string why;
    if (number == 1 && text.starts_with("#")) {
      bool repeated = false;
      if (parse_header(text, &repeated, &why)) {
        if (choice == Dup::kFromDump) dup = repeated;
        header = true;
        continue;
      }
    } else if (parse_dump_line(text, &l.entry, &why)) {
      lines.push_back(l);
      continue;
    }
    std::fprintf(stderr, "bptool: line %ld: %s\n", number, convert::shown(why).c_str());
    return 2;
  }
  // What a failed dump leaves (nothing at all) must not empty an index.
  if (!header && lines.empty() && !allow_empty) {
    std::fprintf(stderr,
                 "bptool: %s: not replaced: standard input holds no dump header and no entry "
                 "(--empty makes an empty index)\n",
                 convert::shown(path).c_str());
    return 1;
  }

  // An account's files are the owner's: load makes no data file, and
  // replaces no account's index (a missing one it may make).
  const std::string beside = convert::data_file_beside(path);
  if (convert::is_data_name(platform::name_of(path)) || (!beside.empty() && platform::exists_at(path))) {
    std::fprintf(stderr, "bptool: %s: not replaced: %s; load into a new name (bptool load NEW.idx)\n",
                 convert::shown(path).c_str(),
                 convert::is_data_name(platform::name_of(path))
                     ? "a .dat file is an account's data file, not an index"
                     : ("it is the index of the account whose data file is " + convert::shown(beside)).c_str());
    return 1;
  }
  // Built beside path and renamed over it at the end: a kill or a full
  // disk leaves the old index as it was.
  const std::string target(path);
  const std::string folder = platform::folder_of(target);
  safe::FolderLock lock;
  safe::Replacement result;
  std::string why;
  if (!lock.acquire(folder.c_str(), &why)) {
    std::fprintf(stderr, "bptool: %s: %s\n", convert::shown(safe::folder_shown(folder)).c_str(), why.c_str());
    return 1;
  }
  int fd = result.begin(path, &why);
  if (fd < 0) {
    std::fprintf(stderr, "bptool: %s: cannot create: %s\n", convert::shown(path).c_str(), why.c_str());
    return 1;
  }
  convert::library_file(path);  // the library's stop line is about it
  btree::IX_DESC ix{};
  // The temporary is used through its descriptor only, never by name.
  btree::make_index_on(fd, &ix, dup);
  int status = 0;
  long added = 0;
  auto add = [&](Line& l) {
    if (btree::add_key(&l.entry, &ix) == 1) {
      ++added;
      return;
    }
    std::fprintf(stderr, "bptool: line %ld: refused by the index: %ld\t%s\n", l.number,
                 static_cast<long>(l.entry.recptr), encode_key(entry_key(l.entry)).c_str());
    status = 1;
  };
  if (dup) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) add(*it);
  } else {
    for (Line& l : lines) add(l);
  }
  btree::close_index(&ix);
  convert::library_file(nullptr);
  // What was built is checked whole before it gets the name: a store lost
  // to someone cutting the file is found here, not by the next reader.
  const btree::CheckReport c = btree::check_open_file(result.descriptor());
  if (!c.ok() || c.stats.entries != added) {
    std::fprintf(stderr, "bptool: %s: not replaced: the new index fails its check (%s)\n",
                 convert::shown(path).c_str(), c.ok() ? "entries missing" : c.problems.front().what.c_str());
    return 1;
  }
  // Refused lines are reported above; the rest is kept, as before.
  if (!result.commit(&why)) {
    std::fprintf(stderr, "bptool: %s: cannot replace: %s\n", convert::shown(path).c_str(), why.c_str());
    return 1;
  }
  return status;
}

}  // namespace bptool
