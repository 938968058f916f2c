#include "tools/mkbonds/bonds.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "btree/btree.h"
#include "btree/check.h"
#include "util/bytes.h"
#include "convert/message.h"
#include "convert/export.h"
#include "convert/names.h"
#include "convert/record.h"
#include "safe/lock.h"
#include "safe/pair.h"
#include "safe/publish.h"
#include "safe/temporary.h"
#include "platform/file.h"

namespace mkbonds {
namespace {

// A spreadsheet drops a number's leading zeros or keeps them, as the cell
// is formatted: "06" and "6" are the month the old program wrote as "6",
// "5" and "005" the year it wrote as "05".  Anything else is left for the
// field's check to refuse.
std::string old_number(std::string text, std::size_t digits) {
  if (!convert::all_digits(text)) return text;
  const std::size_t first = text.find_first_not_of('0');
  text.erase(0, first == std::string::npos ? text.size() - 1 : first);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

// Without the blanks a spreadsheet or a hand may put around a field.
std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Whether fields are a header: the names of kHeader or of the converters'
// export header, in any case and with blanks around them.
bool is_header(const std::vector<std::string>& fields) {
  std::string joined;
  for (const std::string& f : fields) {
    if (!joined.empty()) joined += ',';
    joined += util::ascii_lower(std::string(trimmed(f)));
  }
  return joined == kHeader || joined == convert::kCsvHeader;
}

bool check(const std::string& text, convert::Field f, const char* what, int lineno,
           std::string& err) {
  std::string why = convert::field_problem(text, f, what);
  if (why.empty()) return true;
  err = "line " + std::to_string(lineno) + ": " + what + " \"" + convert::shown(text) + "\" " + why;
  return false;
}

void put(const std::string& text, convert::Field f, unsigned char* rec) {
  std::memset(rec + f.offset, 0, static_cast<std::size_t>(f.width));
  std::memcpy(rec + f.offset, text.data(), text.size());
}


// Splits one line into its fields as RFC 4180 writes them: a field in
// quotes may hold commas and doubled quotes.  False with err set when a
// quoted field does not end on its line or has text after its quote.
bool split_csv(const std::string& line, std::vector<std::string>& fields, std::string& err) {
  fields.assign(1, "");
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ',') {
      fields.emplace_back();
    } else if (c == '"' && fields.back().empty() && (i == 0 || line[i - 1] == ',')) {
      for (++i;; ++i) {
        if (i >= line.size()) {
          err = "a quoted field does not end on its line";
          return false;
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
            continue;
          }
          break;
        }
        fields.back() += line[i];
      }
      if (i + 1 < line.size() && line[i + 1] != ',') {
        err = "text after a quoted field's closing quote";
        return false;
      }
    } else {
      fields.back() += c;
    }
  }
  return true;
}

}  // namespace

bool BondReader::read_line(std::string& err) {
  line_.clear();
  std::streambuf* buf = in_.rdbuf();
  for (int c; (c = buf->sbumpc()) != std::char_traits<char>::eof();) {
    if (c == '\n') return true;
    if (line_.size() == kMaxLine) {
      err = "line " + std::to_string(lineno_) + ": longer than " + std::to_string(kMaxLine) +
            " bytes; a line holds one bond (serial,value,year,month)";
      return false;
    }
    line_ += static_cast<char>(c);
  }
  return !line_.empty();
}

bool BondReader::next(Bond& b, std::string& err) {
  err.clear();
  for (;;) {
    ++lineno_;
    if (!read_line(err)) return false;
    std::string& line = line_;
    const int lineno = lineno_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The byte-order mark a spreadsheet's "CSV UTF-8" starts with.
    if (lineno == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(lineno) + ": ";
    std::vector<std::string> f;
    if (!split_csv(line, f, err)) {
      err = where + err;
      return false;
    }
    if (lineno == 1 && is_header(f)) continue;
    // Blanks around the numbers and the series are a spreadsheet's; the
    // serial is kept as it stands, blanks and all.
    for (std::size_t i = 1; i < f.size(); ++i) f[i] = trimmed(f[i]);
    if (f.size() != 4 && f.size() != 6) {
      err = where + "expected serial,value,year,month (and series,issue_date as the converters "
                    "export them)";
      // Many spreadsheets save "CSV" with ';' between the fields.
      if (f.size() == 1 && std::count(line.begin(), line.end(), ';') >= 3)
        err += "; this line's fields are separated by ';': save the sheet again as CSV with commas "
               "between the fields";
      return false;
    }
    // issue_date follows from year and month; series says which old
    // version the bonds came from, and a bond of the other one is refused.
    if (f.size() == 6 && f[4] != l_.series) {
      err = where + "series \"" + convert::shown(f[4]) + "\" is not this version's \"" + l_.series + "\"";
      return false;
    }
    // The text is UTF-8 as the converters export it: back to the bytes of
    // the old records, so that an export and its re-import are the same.
    std::string serial, missing;
    if (!convert::from_utf8(f[0], serial, &missing)) {
      err = where + "serial \"" + convert::shown(f[0]) + "\" holds \"" + convert::shown(missing) +
            "\", which the old records cannot hold (their characters are code page 437's)";
      return false;
    }
    b = Bond{serial, f[1], old_number(f[2], 2), old_number(f[3], 1)};
    return check(b.serial, l_.serial, "serial", lineno, err) && check(b.value, l_.value, "value", lineno, err) &&
           check(b.year, l_.year, "year", lineno, err) && check(b.month, l_.month, "month", lineno, err);
  }
}

bool parse_bonds(std::istream& in, const convert::Layout& l, std::vector<Bond>& out,
                 std::string& err) {
  BondReader reader(in, l);
  for (Bond b; reader.next(b, err);) out.push_back(std::move(b));
  return err.empty();
}

void pack(const Bond& b, const convert::Layout& l, unsigned char* rec) {
  put(b.serial, l.serial, rec);
  put(b.value, l.value, rec);
  put(b.year, l.year, rec);
  put(b.month, l.month, rec);
}

namespace {

// Writes the records of the bonds next gives to the empty file on datfd
// and their index into the empty file on idxfd (which the index library
// takes); false with err naming datname when a record cannot be written,
// or next's own err.  *count is the bonds written.  The library's stop
// names idxname.
bool write_to(const BondSource& next, const convert::Layout& l, int datfd, const std::string& datname, int idxfd,
              const char* idxname, std::string& err, long* count) {
  convert::library_file(idxname);
  btree::IX_DESC ix{};
  btree::make_index_on(idxfd, &ix, 1);
  // The records go out in runs of kRun bytes, one positioned write each
  // (a write a record made 200,000 system calls of 24 bytes; under wine
  // each is a trip to its server).
  constexpr std::size_t kRun = std::size_t{1} << 16;
  std::vector<unsigned char> run;
  run.reserve(kRun + convert::kMaxRecord);
  btree::RECPOS run_at = 0;  // the file position of run's first byte
  bool ok = true;
  auto write_run = [&] {
    for (std::size_t done = 0; ok && done < run.size();) {
      const long n = platform::write_at(datfd, run.data() + done, run.size() - done,
                                        run_at + static_cast<btree::RECPOS>(done));
      if (n <= 0) {
        err = "cannot write " + convert::shown(datname) + ": " + std::strerror(n < 0 ? errno : ENOSPC);
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    run_at += static_cast<btree::RECPOS>(run.size());
    run.clear();
  };
  btree::RECPOS pos = 0;
  *count = 0;
  for (Bond b; ok && next(b, err); ++*count) {
    const std::size_t at = run.size();
    run.resize(at + static_cast<std::size_t>(l.length));
    pack(b, l, run.data() + at);
    if (run.size() >= kRun) write_run();
    btree::ENTRY e{};
    e.recptr = pos;
    for (std::size_t i = 0; i < b.serial.size(); ++i) e.key[i] = util::ascii_upper(b.serial[i]);
    btree::add_key(&e, &ix);
    pos += l.length;
  }
  if (ok) write_run();
  btree::close_index(&ix);
  convert::library_file(nullptr);
  return ok && err.empty();
}

// The bonds of a vector, one at a time.
BondSource each_of(const std::vector<Bond>& bonds) {
  return [&bonds, i = std::size_t{0}](Bond& b, std::string&) mutable {
    if (i == bonds.size()) return false;
    b = bonds[i++];
    return true;
  };
}

}  // namespace

bool write_bonds(const std::vector<Bond>& bonds, const convert::Layout& l,
                 const char* datfile, const char* idxfile, std::string& err) {
  const unsigned how = platform::kReadWrite | platform::kCreate | platform::kTruncate;
  const int dat = platform::open_file(datfile, how);
  if (dat < 0) {
    err = std::string("cannot create ") + datfile + ": " + std::strerror(errno);
    return false;
  }
  const int idx = platform::open_file(idxfile, how);
  long count = 0;
  const bool ok = idx >= 0 ? write_to(each_of(bonds), l, dat, datfile, idx, idxfile, err, &count)
                           : (err = std::string("cannot create ") + idxfile + ": " + std::strerror(errno), false);
  if (platform::close_file(dat) != 0 && ok) {
    err = std::string("cannot write ") + datfile + ": " + std::strerror(errno);
    return false;
  }
  return ok;
}

bool publish_bonds(const BondSource& bonds, const convert::Layout& l, const std::string& datfile,
                   const std::string& idxfile, bool force, std::string& err, long* count,
                   const std::function<bool()>& confirm) {
  const std::string finals[2] = {datfile, idxfile};
  auto exists_error = [&](const std::string& p) {
    err = convert::shown(p) + " already exists; use --force to replace it";
    return false;
  };
  // The converters find names whatever their case: a second account of
  // the same name in another case could never be converted on its own.
  // --force replaces a file of the same name only.
  for (const std::string& p : finals) {
    const std::string dir = platform::folder_of(p);
    const std::string base(platform::name_of(p));
    for (const std::string& other : convert::names_nocase(dir.c_str(), base))
      if (other != base) {
        err = convert::shown(p) + ": " + convert::shown(other) + " is there already, a name that differs only in case; give the "
              "account another name";
        return false;
      }
  }
  if (!force) {
    for (const std::string& p : finals) {
      if (platform::exists_at(p.c_str())) return exists_error(p);
    }
  }
  // A writer in the folder, as every writer is.
  const std::string folder = platform::folder_of(datfile);
  safe::FolderLock lock;
  std::string why;
  if (!lock.acquire(folder.c_str(), &why)) {
    err = convert::shown(safe::folder_shown(folder)) + ": " + why;
    return false;
  }
  // With force each file replaces its name whole; without, each appears
  // only where no file is, even one made meanwhile.  Either way the files
  // are written through the descriptors they were made with, never
  // found again by name.  Temporaries not published are removed, also
  // when the index library ends the program or an interrupt does.
  safe::Replacement replaced[2];
  safe::NewFile fresh[2];
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    if (force) {
      const int fd = replaced[i].begin(finals[i].c_str(), &why, true);
      if (fd >= 0) platform::close_file(fd);
      fds[i] = replaced[i].descriptor();
    } else {
      fds[i] = fresh[i].create(finals[i], &why) ? fresh[i].descriptor() : -1;
    }
    if (fds[i] < 0) {
      err = "cannot create " + convert::shown(finals[i]) + ": " + why;
      return false;
    }
  }
  const int index_fd = platform::duplicate(fds[1]);
  if (index_fd < 0) {
    err = "cannot create " + convert::shown(finals[1]) + ": " + std::strerror(errno);
    return false;
  }
  if (!write_to(bonds, l, fds[0], finals[0], index_fd, finals[1].c_str(), err, count)) return false;
  // Checked whole before it gets its name, as recover's result is.
  const btree::CheckReport c = btree::check_open_file(fds[1]);
  if (!c.ok() || c.stats.entries != *count) {
    err = convert::shown(finals[1]) + ": not written: the new index fails its check (" +
          (c.ok() ? std::string("entries missing") : c.problems.front().what) + ")";
    return false;
  }
  if (force) {
    why.clear();
    if (safe::replace_pair(replaced, finals, &why, confirm)) return true;
    if (!why.empty()) err = why;  // else confirm said no, and said why
    return false;
  }
  platform::FileId made[2];
  for (int i = 0; i < 2; ++i) platform::identify(fds[i], &made[i]);
  // Without force nothing is left under either name: a file published
  // goes again when the other cannot be, or when confirm says no.
  auto take_back = [&](int upto) {
    for (int k = 0; k < upto; ++k) {
      platform::FileId there;
      if (platform::identify(finals[k].c_str(), &there) && there == made[k]) platform::remove_file(finals[k].c_str());
    }
  };
  for (int i = 0; i < 2; ++i) {
    if (fresh[i].publish(&why)) continue;
    take_back(i);
    if (why.find("came to exist") != std::string::npos) return exists_error(finals[i]);
    err = "cannot create " + convert::shown(finals[i]) + ": " + why;
    return false;
  }
  if (confirm && !confirm()) {
    take_back(2);
    return false;
  }
  return true;
}

}  // namespace mkbonds
