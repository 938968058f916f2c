#include "tools/mkbonds/bonds.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "btree/btree.h"
#include "convert/export.h"
#include "convert/names.h"
#include "convert/record.h"
#include "convert/safe_file.h"
#include "platform/file.h"

namespace mkbonds {
namespace {

bool check(const std::string& text, convert::Field f, const char* what, int lineno,
           std::string& err) {
  std::string why = convert::field_problem(text, f, what);
  if (why.empty()) return true;
  err = "line " + std::to_string(lineno) + ": " + what + " \"" + text + "\" " + why;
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

bool parse_bonds(std::istream& in, const convert::Layout& l, std::vector<Bond>& out,
                 std::string& err) {
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' ||
        (lineno == 1 && (line == kHeader || line == convert::kCsvHeader)))
      continue;
    const std::string where = "line " + std::to_string(lineno) + ": ";
    std::vector<std::string> f;
    if (!split_csv(line, f, err)) {
      err = where + err;
      return false;
    }
    if (f.size() != 4 && f.size() != 6) {
      err = where + "expected serial,value,year,month (and series,issue_date as the converters "
                    "export them)";
      return false;
    }
    // issue_date follows from year and month; series says which old
    // version the bonds came from, and a bond of the other one is refused.
    if (f.size() == 6 && f[4] != l.series) {
      err = where + "series \"" + f[4] + "\" is not this version's \"" + l.series + "\"";
      return false;
    }
    Bond b{f[0], f[1], f[2], f[3]};
    if (!check(b.serial, l.serial, "serial", lineno, err) ||
        !check(b.value, l.value, "value", lineno, err) ||
        !check(b.year, l.year, "year", lineno, err) ||
        !check(b.month, l.month, "month", lineno, err))
      return false;
    out.push_back(std::move(b));
  }
  return true;
}

void pack(const Bond& b, const convert::Layout& l, unsigned char* rec) {
  put(b.serial, l.serial, rec);
  put(b.value, l.value, rec);
  put(b.year, l.year, rec);
  put(b.month, l.month, rec);
}

bool write_bonds(const std::vector<Bond>& bonds, const convert::Layout& l,
                 const char* datfile, const char* idxfile, std::string& err) {
  std::FILE* f = std::fopen(datfile, "wb");
  if (!f) {
    err = std::string("cannot create ") + datfile + ": " + std::strerror(errno);
    return false;
  }
  btree::IX_DESC ix{};
  btree::make_index(idxfile, &ix, 1);
  unsigned char rec[convert::kMaxRecord];
  btree::RECPOS pos = 0;
  bool ok = true;
  for (const Bond& b : bonds) {
    pack(b, l, rec);
    ok = ok && std::fwrite(rec, 1, static_cast<std::size_t>(l.length), f) ==
                   static_cast<std::size_t>(l.length);
    btree::ENTRY e{};
    e.recptr = pos;
    for (std::size_t i = 0; i < b.serial.size(); ++i) {
      char c = b.serial[i];
      e.key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    btree::add_key(&e, &ix);
    pos += l.length;
  }
  btree::close_index(&ix);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) err = std::string("cannot write ") + datfile + ": " + std::strerror(errno);
  return ok;
}

bool publish_bonds(const std::vector<Bond>& bonds, const convert::Layout& l,
                   const std::string& datfile, const std::string& idxfile, bool force,
                   std::string& err) {
  const std::string finals[2] = {datfile, idxfile};
  auto exists_error = [&](const std::string& p) {
    err = p + " already exists; use --force to replace it";
    return false;
  };
  // The converters find names whatever their case: a second account of
  // the same name in another case could never be converted on its own.
  // --force replaces a file of the same name only.
  for (const std::string& p : finals) {
    const std::size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    for (const std::string& other : convert::names_nocase(dir.c_str(), base))
      if (other != base) {
        err = p + ": " + other + " is there already, a name that differs only in case; give the "
              "account another name";
        return false;
      }
  }
  if (!force) {
    for (const std::string& p : finals) {
      if (platform::exists_at(p.c_str())) return exists_error(p);
    }
  }
  // With force each file replaces its name whole; without, each appears
  // only where no file is, even one made meanwhile.  Temporaries not
  // published are removed, also when the index library ends the program.
  convert::safe::Replacement replaced[2];
  convert::safe::NewFile fresh[2];
  std::string temps[2], why;
  for (int i = 0; i < 2; ++i) {
    if (force) {
      int fd = replaced[i].begin(finals[i].c_str(), &why, true);
      if (fd < 0) {
        err = "cannot create " + finals[i] + ": " + why;
        return false;
      }
      platform::close_file(fd);
      temps[i] = replaced[i].temp_name();
    } else {
      if (!fresh[i].create(finals[i], &why)) {
        err = "cannot create " + finals[i] + ": " + why;
        return false;
      }
      temps[i] = fresh[i].temp();
    }
  }
  if (!write_bonds(bonds, l, temps[0].c_str(), temps[1].c_str(), err)) return false;
  for (int i = 0; i < 2; ++i) {
    if (force ? replaced[i].commit(&why) : fresh[i].publish(&why)) continue;
    // Without force nothing is left under either name.
    if (!force && i == 1) platform::remove_file(finals[0].c_str());
    if (!force && why.find("came to exist") != std::string::npos) return exists_error(finals[i]);
    err = "cannot create " + finals[i] + ": " + why;
    return false;
  }
  return true;
}

}  // namespace mkbonds
