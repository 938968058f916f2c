#include "tools/bptool/recover_witness.h"

#include "convert/record.h"
#include "platform/file.h"
#include "tools/bptool/key_text.h"

namespace bptool::recovery {
namespace {

// Whether key can be serial with at most kKeyDamage bytes changed.
constexpr int kKeyDamage = 2;
bool near_key(const std::string& key, const std::string& serial) {
  if (key.size() != serial.size()) return false;
  int changed = 0;
  for (std::size_t i = 0; i < key.size(); ++i) changed += key[i] != serial[i];
  return changed <= kKeyDamage;
}

}  // namespace

DataFile::~DataFile() {
  if (fd >= 0) platform::close_file(fd);
}

// Opens a file that is only read; "" or the reason it cannot be.
std::string open_read_only(const char* path, DataFile* f) {
  std::string why;
  f->fd = platform::open_regular(path, &f->size, &why);
  return why;
}

Witness witness(const SalvagedEntry& e, const DataFile& d, int size, const convert::Layout* l) {
  if (e.recptr < 0 || e.recptr + std::int64_t{size} > d.size) return {"record past the end of the data file", ""};
  if (e.recptr % size != 0) return {"record position not on a record boundary", ""};
  if (!l) return {};
  unsigned char rec[convert::kMaxRecord];
  if (platform::read_at(d.fd, rec, static_cast<std::size_t>(size), e.recptr) != size) return {"record cannot be read", ""};
  std::string serial = convert::serial_key(rec, *l);
  if (serial == e.key) return {};
  // A key of a sound block with a byte or two damaged: the record says
  // what it was.  A key that differs more is a sound key whose position
  // names another record (a deleted bond, perhaps): not made a bond of it.
  if (!e.from_rejected && near_key(e.key, serial) && convert::is_bond(rec, *l)) return {"", serial};
  return {"the record's serial " + encode_key(serial) + " does not match the key", ""};
}

}  // namespace bptool::recovery
