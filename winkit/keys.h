// Turning the bytes a terminal sends for one key press into the two-code
// key of the old console: an ordinary key is its character code; an
// extended key (function, cursor and Alt keys) is 0 followed by its scan
// code.
#ifndef WINKIT_KEYS_H
#define WINKIT_KEYS_H

namespace winkit {

// How long the rest of an escape sequence may take to arrive; an Esc with
// nothing after it within this time is the Esc key.
inline constexpr int kEscapeWaitMs = 40;

// Scan code of a sequence that is consumed but not known.
inline constexpr int kUnknownScan = 0xFF;

// Where the decoder gets the bytes after the first one.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte (0-255), or -1 when none arrives within timeout_ms or the
  // input has ended.
  virtual int next(int timeout_ms) = 0;
  // Hands back the byte just read; the following next() returns it.
  virtual void unread(int byte) = 0;
};

struct Key {
  int code;  // 1-255: an ordinary key; 0: an extended key
  int scan;  // for an extended key its scan code, never 0
};

// Decodes the key press that starts with byte first, reading the rest of
// its sequence from more.  utf8: multi-byte UTF-8 characters are one key,
// given as their code-page-437 code ('?' when there is none).
Key decode_key(int first, ByteSource& more, bool utf8);

}  // namespace winkit

#endif
