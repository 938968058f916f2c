#include "tools/mkbonds/bonds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "btree/btree.h"

namespace mkbonds {
namespace {

bool fits(const std::string& text, convert::Field f, const char* what, int lineno,
          std::string& err) {
  if (text.size() < static_cast<std::size_t>(f.width) && text.find('\0') == std::string::npos)
    return true;
  err = "line " + std::to_string(lineno) + ": " + what + " \"" + text + "\" is longer than " +
        std::to_string(f.width - 1) + " characters";
  return false;
}

void put(const std::string& text, convert::Field f, unsigned char* rec) {
  std::memset(rec + f.offset, 0, static_cast<std::size_t>(f.width));
  std::memcpy(rec + f.offset, text.data(), text.size());
}

}  // namespace

bool parse_bonds(std::istream& in, const convert::Layout& l, std::vector<Bond>& out,
                 std::string& err) {
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string f[4];
    std::size_t start = 0;
    int n = 0;
    for (; n < 4; ++n) {
      std::size_t comma = line.find(',', start);
      f[n] = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (n != 3) {
      err = "line " + std::to_string(lineno) + ": expected serial,value,year,month";
      return false;
    }
    Bond b{f[0], f[1], f[2], f[3]};
    if (!fits(b.serial, l.serial, "serial", lineno, err) ||
        !fits(b.value, l.value, "value", lineno, err) ||
        !fits(b.year, l.year, "year", lineno, err) ||
        !fits(b.month, l.month, "month", lineno, err))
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

}  // namespace mkbonds
