// Files made fresh in a folder that holds a user's data: never through a
// link and never on a FIFO or device.
#ifndef SAFE_FRESH_H
#define SAFE_FRESH_H

#include <string>

namespace safe {

// Opens name for reading and writing as a new, empty regular file, never
// through a link and never on a FIFO or device: a symbolic link, FIFO,
// device, directory or socket at name is refused; a regular file there is
// removed first, so another name (hard link) of it keeps its data.
// Returns the descriptor (close-on-exec), or -1 with a one-line reason in
// *why.
int create_fresh(const char* name, std::string* why);

// Whether name is absent or a regular file; otherwise false with a reason.
bool absent_or_regular(const char* name, std::string* why);
// Why the open file fd must not be read as a user's file (a device, FIFO,
// directory...: "is a FIFO, not a regular file"), or null for a regular file.
const char* not_regular(int fd);

}  // namespace safe

#endif
