#include "convert/pipeline.h"

#include <cstdint>
#include <cstdio>

#include "convert/line.h"
#include "convert/record.h"

namespace convert {

Stream bondfile;
btree::IX_DESC bondindex{};
Stream sortfile;
btree::IX_DESC sortindex{};
unsigned char bnd[kMaxRecord];
unsigned char srt[kMaxRecord];

namespace {

const Layout* lay = &kBondRec;
Stream ascfile;  // convert.asc while listbonds writes it

// A scratch or result file must never be one of the account's own files
// (a link, or a case-blind match of a name): emptying it would destroy it.
void refuse_account_file(const char* name) {
  if (same_file(name, bondfile.fd()) || same_file(name, bondindex.ixfile))
    fail("create", name, "it is one of the account's own files");
}

}  // namespace

void reports(const Layout& l) {
  lay = &l;
  redata();
  reindex();
  listbonds();
  btree::close_index(&sortindex);
}

void redata() {
  refuse_account_file(lay->sortdat);
  if (!sortfile.create(lay->sortdat)) fail_errno("create", lay->sortdat);
  btree::ENTRY ee{};
  btree::first_key(&bondindex);
  while (btree::next_key(&ee, &bondindex) == 1) write_it(ee);
}

void write_it(const btree::ENTRY& ee) {
  auto len = static_cast<std::size_t>(lay->length);
  if (bondfile.read_at(ee.recptr, bnd, len) != Got::kRecord) return;
  sortfile.append(bnd, len);
}

void reindex() {
  sortfile.close();
  if (!sortfile.open(lay->sortdat)) fail_errno("open", lay->sortdat);
  refuse_account_file(lay->sortidx);
  btree::make_index(lay->sortidx, &sortindex, 1);
  const std::int64_t size = lay->length;
  std::int64_t position = 0;
  btree::ENTRY ee{};
  while (sortfile.read_next(srt, static_cast<std::size_t>(size))) {
    // A position past what RECPOS can hold could not be found again.
    if (position > INT32_MAX) fail("index", lay->sortdat, "too many records");
    sort_key(srt, *lay, ee.key);
    ee.recptr = static_cast<btree::RECPOS>(position);
    if (btree::add_key(&ee, &sortindex) != 1)
      std::fputs("Error while adding key to index file", stdout);
    position += size;
  }
}

void listbonds() {
  const char* name = "convert.asc";
  refuse_account_file(name);
  if (!ascfile.create(name)) fail_errno("create", name);
  btree::ENTRY ee{};
  btree::first_key(&sortindex);
  while (btree::next_key(&ee, &sortindex) == 1) printbond(ee, 1, ascfile);
  ascfile.close();
}

void printbond(const btree::ENTRY& e, int list_switch, Stream& fptr) {
  Stream& data = list_switch == 1 ? sortfile : bondfile;
  if (data.read_at(e.recptr, bnd, static_cast<std::size_t>(lay->length)) != Got::kRecord) {
    std::fputs("Seek error - data file", stdout);
    return;
  }
  char line[kMaxLine];
  fptr.append(line, format_line(bnd, *lay, line));
}

void closefiles() {
  bondfile.close();
  sortfile.close();
  btree::close_index(&bondindex);
}

}  // namespace convert
