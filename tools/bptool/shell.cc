/*
 * Splits an input line into words, looks the first up in a table of commands and carries out the
 * rest on the slot of the selected descriptor, giving one line of text as the result. Opening a
 * slot takes the folder's lock, then a working copy, then hands the library a descriptor on that
 * copy; closing ends the library's use, publishes, and lets the copy and the lock go. A slot
 * counts as open only once every step of opening has succeeded. A failed publish is remembered in
 * lost_, which decides the exit status.
 */
#include "tools/bptool/shell.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/bptool/key_text.h"
#include "platform/file.h"
#include "tools/bptool/read_line.h"
#include "tools/bptool/working_copy.h"

namespace bptool {
namespace {

// close_all knows a failure by this prefix and cuts off its 7 characters, so the two must change
// together.
std::string error(std::string reason) { return "error: " + reason; }

struct Command {
  std::string_view name;
  // Words after the name, --force not counted.
  std::size_t args;
  bool needs_index;
  std::string_view usage;
};

// A row for which dispatch has no branch goes to do_walk when it takes no words and to do_key
// otherwise, where an unknown name would run as prev or del. A new row therefore needs a branch
// too.
constexpr Command kCommands[] = {
    {"use", 1, false, "use N"},
    {"make", 2, false, "make [--force] FILE DUP"},
    {"open", 2, false, "open FILE DUP"},
    {"close", 0, true, "close"},
    {"flush", 0, true, "flush"},
    {"first", 0, true, "first"},
    {"last", 0, true, "last"},
    {"next", 0, true, "next"},
    {"prev", 0, true, "prev"},
    {"find", 1, true, "find KEY"},
    {"locate", 1, true, "locate KEY"},
    {"exact", 2, true, "exact KEY RECPTR"},
    {"add", 2, true, "add KEY RECPTR"},
    {"del", 2, true, "del KEY RECPTR"},
    {"help", 0, false, "help"},
    {"quit", 0, false, "quit"},
};

// A result, followed by the entry when the operation copied one back.
std::string result(int r, const btree::ENTRY& e, bool copied) {
  return copied ? std::to_string(r) + ' ' + entry_text(e) : std::to_string(r);
}

}  // namespace

// The first test also catches an empty line, so line[0] is read only when there is a character.
// The words are views into line and live no longer than it does.
std::optional<std::string> Shell::execute(std::string_view line) {
  if (line.find_first_not_of(' ') == std::string_view::npos || line[0] == '#') return std::nullopt;
  std::vector<std::string_view> words;
  for (std::size_t at = 0;;) {
    std::size_t blank = line.find(' ', at);
    words.push_back(line.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at));
    // A leading, doubled or trailing blank gives an empty word: for "close " at becomes 6, the
    // length of the line, and substr gives nothing.
    if (words.back().empty()) return error("words must be separated by single blanks");
    if (blank == std::string_view::npos) break;
    at = blank + 1;
  }
  return dispatch(words[0], Args(words).subspan(1));
}

std::string Shell::dispatch(std::string_view cmd, Args args) {
  const Command* c = nullptr;
  for (const Command& k : kCommands)
    if (k.name == cmd) c = &k;
  if (c == nullptr) return error("unknown command " + encode_key(cmd));
  // --force is taken off before the count, so "make --force F 1" leaves the two words the table
  // asks for. Anywhere else it is an ordinary word.
  const bool force = cmd == "make" && !args.empty() && args[0] == "--force";
  if (force) args = args.subspan(1);
  if (args.size() != c->args) return error("usage: " + std::string(c->usage));
  if (c->needs_index && !slots_[static_cast<std::size_t>(current_)].open)
    return error("no index open on descriptor " + std::to_string(current_));
  if (cmd == "help") {
    std::string text = "commands:";
    for (const Command& k : kCommands) text += std::string(&k == kCommands ? " " : ", ") + std::string(k.usage);
    return text + " (see bptool(1))";
  }
  if (cmd == "quit") {
    quit_ = true;
    return "ok";
  }
  if (cmd == "use") return do_use(args);
  if (cmd == "make" || cmd == "open") return do_make_open(args, cmd == "make", force);
  if (cmd == "close") return do_close();
  if (cmd == "flush") return do_flush();
  if (c->args == 0) return do_walk(cmd);
  return do_key(cmd, args);
}

std::string Shell::do_use(Args a) {
  if (a[0].size() != 1 || a[0][0] < '0' || a[0][0] >= '0' + kDescriptors)
    return error("descriptor must be 0 to 7");
  current_ = a[0][0] - '0';
  return "ok";
}

// The descriptor on which the file at path is already open, or -1.  Two
// descriptors on one file would each hold and write back their own root
// and header, and so corrupt it.
int Shell::open_elsewhere(const char* path) const {
  for (int d = 0; d < kDescriptors; ++d) {
    const Slot& s = slots_[static_cast<std::size_t>(d)];
    if (s.open && s.copy.stands_for(path)) return d;
  }
  return -1;
}

std::string Shell::do_make_open(Args a, bool make, bool force) {
  Slot& s = slots_[static_cast<std::size_t>(current_)];
  if (s.open) return error("descriptor " + std::to_string(current_) + " already has an index open");
  if (a[1] != "0" && a[1] != "1") return error("DUP must be 0 or 1");
  const std::string path(a[0]);
  // c_str() would end at the NUL, and the calls below would act on a shorter name than the one
  // given.
  if (path.find('\0') != std::string::npos) return error("file name holds a NUL byte");
  if (int d = open_elsewhere(path.c_str()); d >= 0) return error("file already open on descriptor " + std::to_string(d));
  std::string why = make_or_open(s, path, make, force, a[1] == "1");
  return why.empty() ? "1" : error(why);
}

// Folders are compared by identity and not by name, so two spellings of one folder share one lock.
std::string Shell::lock_folder_of(const std::string& path, Slot& slot) {
  const std::string folder = platform::folder_of(path);
  platform::FileId want;
  if (!platform::identify(folder.c_str(), &want)) return encode_key(folder) + ": " + std::strerror(errno);
  for (const Slot& other : slots_) {
    if (other.open && other.lock && other.lock_id == want) {
      slot.lock = other.lock;
      slot.lock_id = want;
      return "";
    }
  }
  auto lock = std::make_shared<safe::FolderLock>();
  std::string why;
  if (!lock->acquire(folder.c_str(), &why)) return encode_key(safe::folder_shown(folder)) + ": " + why;
  slot.lock = std::move(lock);
  slot.lock_id = want;
  return "";
}

// Each step that fails undoes the earlier ones, so a refused slot keeps neither lock nor copy and
// can be used again. The existence tests come first, while there is nothing to undo.
std::string Shell::make_or_open(Slot& s, const std::string& path, bool make, bool force, int dup) {
  if (make && !force && platform::exists_at(path.c_str()))
    return encode_key(path) + " exists; make --force " + encode_key(path) + " " + std::to_string(dup) +
           " empties it";
  // A mistyped name is said, never taken for the library's stop.
  if (!make && !platform::exists_at(path.c_str())) return encode_key(path) + ": no such index";
  if (std::string why = lock_folder_of(path, s); !why.empty()) return why;
  std::string why;
  if (!(make ? s.copy.make_new(path, force, &why) : s.copy.open_existing(path, &why))) {
    s.lock.reset();
    return why;
  }
  // The library works on the copy through a descriptor of its own, which
  // close_index closes.
  const int fd = platform::duplicate(s.copy.descriptor());
  if (fd < 0) {
    // The reason is put together before discard, which may itself change errno.
    why = encode_key(path) + ": " + std::strerror(errno);
    s.copy.discard();
    s.lock.reset();
    return why;
  }
  s.ix = btree::IX_DESC{};
  if (make) btree::make_index_on(fd, &s.ix, dup);
  else btree::open_index_on(fd, &s.ix, dup);
  // Set before the note is built, since note_for_interrupts passes over slots that are not open.
  s.open = true;
  note_for_interrupts();
  return "";
}

// Once set, lost_ stays set even if a later publish succeeds, and the shell then ends with status
// 1.
std::string Shell::publish(Slot& s) {
  std::string why;
  if (s.copy.publish(&why)) return "";
  lost_ = true;
  return error(why);
}

// buffer_flush comes first so that what the library still holds in memory is in the copy when it
// is published.
std::string Shell::do_flush() {
  Slot& s = slots_[static_cast<std::size_t>(current_)];
  btree::buffer_flush(&s.ix);
  const std::string r = publish(s);
  return r.empty() ? "ok" : r;
}

// The library finishes with the copy before publish takes it. The slot is freed even when
// publishing fails: the error line then replaces close_index's number, and the changes go with the
// discarded copy.
std::string Shell::close_slot(Slot& s, bool keep) {
  const int r = btree::close_index(&s.ix);
  // Until its snapshot is published the file is as at its last flush, and
  // an interrupt meanwhile still says so.
  const std::string failed = keep ? publish(s) : "";
  s.open = false;
  note_for_interrupts();
  s.copy.discard();
  s.lock.reset();  // the folder's lock goes with the last index open there
  return failed.empty() ? std::to_string(r) : failed;
}

std::string Shell::do_close() { return close_slot(slots_[static_cast<std::size_t>(current_)], true); }

void Shell::say_left_as_they_were() const {
  for (const Slot& s : slots_)
    if (s.open) say_left_as_they_were_one(s);
}

std::string Shell::left_as_it_was(const Slot& s) {
  return "bptool: " + encode_key(s.copy.path()) +
         ": left as it was when last flushed or opened; the changes since are in no file\n";
}

// Replaces the whole note, so it must be called after each change of a slot's open.
void Shell::note_for_interrupts() const {
  // Ctrl-C, SIGTERM or a closed terminal: each open index is said as it is.
  std::string text;
  for (const Slot& s : slots_)
    if (s.open) text += left_as_it_was(s);
  platform::set_interrupt_note(text.c_str());
}

std::string Shell::do_walk(std::string_view cmd) {
  if (cmd == "first") return std::to_string(btree::first_key(ix()));
  if (cmd == "last") return std::to_string(btree::last_key(ix()));
  btree::ENTRY e{};
  int r = cmd == "next" ? btree::next_key(&e, ix()) : btree::prev_key(&e, ix());
  return result(r, e, r == 1);
}

// find and locate bring one word, so recptr stays 0 for them. The words are parsed before any
// library call, so a malformed line leaves the index untouched.
std::string Shell::do_key(std::string_view cmd, Args a) {
  btree::RECPOS recptr = 0;
  if (a.size() == 2) {
    std::optional<std::int32_t> v = parse_recpos(a[1]);
    if (!v) return error("RECPTR must be a signed decimal 32-bit integer");
    recptr = *v;
  }
  btree::ENTRY e;
  std::string why;
  if (!entry_from_token(a[0], recptr, &e, &why)) return error(why);
  if (cmd == "find") {
    int r = btree::find_key(&e, ix());
    return result(r, e, r == 1);
  }
  if (cmd == "locate") {
    int r = btree::locate_key(&e, ix());
    // Unlike the other operations, locate has an entry to show with 0 as well as with 1.
    return result(r, e, r != -2);
  }
  if (cmd == "exact") {
    int r = btree::find_exact(&e, ix());
    return result(r, e, r == 1);
  }
  if (cmd == "add") return std::to_string(btree::add_key(&e, ix()));
  int r = btree::delete_key(&e, ix());
  return result(r, e, r == 1);
}

std::string Shell::open_file(const char* path, bool dup, bool create) {
  Slot& s = slots_[static_cast<std::size_t>(current_)];
  // A typo makes nothing: only --create makes an index that is not there.
  const bool make = create && !platform::exists_at(path);
  if (!create && !platform::exists_at(path))
    return encode_key(path) + ": no such index (bptool shell --create " + encode_key(path) + " makes one)";
  return make_or_open(s, path, make, false, dup);
}

void Shell::say_left_as_they_were_one(const Slot& s) const { std::fputs(left_as_it_was(s).c_str(), stderr); }

// Goes on past a failed close, so that one index that cannot be published does not keep the others
// from their files.
bool Shell::close_all(bool keep) {
  for (Slot& s : slots_)
    if (s.open) {
      if (!keep) say_left_as_they_were_one(s);
      if (std::string r = close_slot(s, keep); r.starts_with("error: ")) std::fprintf(stderr, "bptool: %s\n", r.c_str() + 7);
    }
  return !lost_;
}

namespace {

// The shell whose indexes the library's stop leaves: each is said to be as
// it was at its last publish point (the working copies go at exit).
const Shell* stopped_shell = nullptr;

// Results already given are flushed before the lines on standard error. std::exit does not unwind
// run_shell, so run never reaches its close_all and publishes nothing more.
void shell_stop(int msg, btree::RECPOS number) {
  btree::print_stop_line(msg, number);
  std::fflush(stdout);
  if (stopped_shell) stopped_shell->say_left_as_they_were();
  std::exit(1);
}

}  // namespace

// stopped_shell points at a local, so the handler is put back and the pointer cleared before the
// shell goes out of scope.
int run_shell(std::FILE* in, std::FILE* out, const char* path, bool dup, bool create) {
  Shell shell;
  stopped_shell = &shell;
  const btree::StopHandler before = btree::set_stop_handler(shell_stop);
  const int status = shell.run(in, out, path, dup, create);
  btree::set_stop_handler(before);
  stopped_shell = nullptr;
  return status;
}

int Shell::run(std::FILE* in, std::FILE* out, const char* path, bool dup, bool create) {
  if (path) {
    if (std::string why = open_file(path, dup, create); !why.empty()) {
      std::fprintf(stderr, "bptool: %s\n", why.c_str());
      return 1;
    }
  }
  std::string line;
  while (read_line(in, &line)) {
    if (std::optional<std::string> r = execute(line)) {
      std::fputs(r->c_str(), out);
      std::fputc('\n', out);
      // No result is lost unseen: the first that cannot be written ends
      // the shell (the error is said at exit), and what it did since the
      // last flush is not published, since nobody saw its results.
      if (std::fflush(out) != 0) {
        close_all(false);
        return 1;
      }
    }
    // Tested after the result is written, so that quit still gets its ok line.
    if (quit_requested()) break;
  }
  return close_all(true) ? 0 : 1;
}

}  // namespace bptool
