// How a path is read on each system: which characters separate its
// names, what names its top (its root), and how a folder and a name are
// split and joined.  Every place that names a folder, a temporary, the
// lock or an account's files goes through these, so a path given with
// '\' on Windows means there what '/' means everywhere.
//
// Pure string rules, no system call: both systems' rules are built on
// every system (PathStyle), so the Linux suite tests the Windows one too.
//
// Windows paths (after the system's own rules):
//   C:\a\b   a drive and its top       root "C:\"
//   C:a      drive C's current folder  root "C:" (not absolute)
//   \a       the current drive's top   root "\"  (not absolute: no drive)
//   \\srv\share\a, //srv/share/a       root "\\srv\share\"
// A POSIX path's root is its leading '/'s.
#ifndef PLATFORM_PATH_H
#define PLATFORM_PATH_H

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class PathStyle { posix, windows };
#ifdef _WIN32
inline constexpr PathStyle kPathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kPathStyle = PathStyle::posix;
#endif

constexpr bool is_separator(char c, PathStyle s = kPathStyle) {
  return c == '/' || (s == PathStyle::windows && c == '\\');
}

// The separator this system writes when it joins a folder and a name.
constexpr char preferred_separator(PathStyle s = kPathStyle) { return s == PathStyle::windows ? '\\' : '/'; }

// The length of path's root (0 when it starts from the current folder).
constexpr std::size_t root_length(std::string_view p, PathStyle s = kPathStyle) {
  std::size_t n = 0;
  if (s == PathStyle::posix) {
    while (n < p.size() && p[n] == '/') ++n;
    return n;
  }
  if (p.size() >= 2 && is_separator(p[0], s) && is_separator(p[1], s)) {
    // A share: two names after the two separators, the second ended by
    // its separator when there is one.
    n = 2;
    for (int names = 0; names < 2 && n < p.size(); ++names) {
      while (n < p.size() && !is_separator(p[n], s)) ++n;
      if (n < p.size()) ++n;
    }
    return n;
  }
  if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) n = 2;
  if (n < p.size() && is_separator(p[n], s)) ++n;
  return n;
}

// Whether path names its place from the top, whatever the current folder
// (and, on Windows, the current drive) is.
constexpr bool is_absolute(std::string_view p, PathStyle s = kPathStyle) {
  const std::size_t r = root_length(p, s);
  if (s == PathStyle::posix) return r > 0;
  if (r >= 2 && is_separator(p[0], s) && is_separator(p[1], s)) return true;  // a share
  return r == 3;                                                               // "C:\"
}

// Where path's last name starts: past its root and its last separator.
constexpr std::size_t name_start(std::string_view p, PathStyle s = kPathStyle) {
  std::size_t start = root_length(p, s);
  for (std::size_t i = start; i < p.size(); ++i)
    if (is_separator(p[i], s)) start = i + 1;
  return start;
}

// The last name of path ("" when path ends with a separator).
constexpr std::string_view name_of(std::string_view p, PathStyle s = kPathStyle) {
  return p.substr(name_start(p, s));
}

// What stands before the last name, separators and all ("" for a name
// alone): a name put after it lies in the same folder.
constexpr std::string_view folder_prefix(std::string_view p, PathStyle s = kPathStyle) {
  return p.substr(0, name_start(p, s));
}

// The folder that holds path's last name, as a name the system opens:
// "." for a name alone, the root as it is written ("/", "C:\", a share),
// "C:." for a drive's current folder; no separator at its end otherwise.
inline std::string folder_of(std::string_view p, PathStyle s = kPathStyle) {
  const std::size_t root = root_length(p, s);
  std::size_t end = name_start(p, s);
  while (end > root && is_separator(p[end - 1], s)) --end;
  if (end == 0) return ".";
  std::string folder(p.substr(0, end));
  if (s == PathStyle::windows && folder.size() == 2 && folder[1] == ':') folder += '.';
  return folder;
}

// name inside folder; folder "" or "." leaves the name alone.
inline std::string join_path(std::string_view folder, std::string_view name, PathStyle s = kPathStyle) {
  if (folder.empty() || folder == ".") return std::string(name);
  std::string out(folder);
  const bool drive_only = s == PathStyle::windows && out.size() == 2 && out[1] == ':';
  if (!is_separator(out.back(), s) && !drive_only) out += preferred_separator(s);
  out += name;
  return out;
}

}  // namespace platform

#endif
