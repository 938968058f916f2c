// The path rule of both systems, on every system: what a user may type
// (a drive, a share, '\' or '/' or both, a drive's current folder) split
// into the folder the system opens and the name, and joined back.
#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

using platform::PathStyle;

// One path and the parts it must split into under one system's rule. In each row prefix followed
// by name spells path again, while folder is the form that can be opened.
struct Split {
  PathStyle style;
  const char* path;
  // Never empty: a bare name gives ".", and "C:NEW" gives "C:.", the current folder of drive C.
  const char* folder;  // folder_of
  // Keeps the separator as typed, and is empty for a bare name.
  const char* prefix;  // folder_prefix
  const char* name;    // name_of
  // On Windows a leading '\' alone is not enough, since the path still depends on the current
  // drive; "C:NEW" depends on that drive's current folder.
  bool absolute;
};

// A root keeps its separator in folder: "C:\out.asc" gives "C:\", because "C:" would mean the
// drive's current folder. A share's root keeps it too, but a folder below the share drops it.
const Split kSplits[] = {
    {PathStyle::posix, "ROBIN.dat", ".", "", "ROBIN.dat", false},
    {PathStyle::posix, "sub/o.asc", "sub", "sub/", "o.asc", false},
    {PathStyle::posix, "./o.asc", ".", "./", "o.asc", false},
    {PathStyle::posix, "../bonds/o.asc", "../bonds", "../bonds/", "o.asc", false},
    {PathStyle::posix, "/o.asc", "/", "/", "o.asc", true},
    {PathStyle::posix, "/my bonds//d 2/R.idx", "/my bonds//d 2", "/my bonds//d 2/", "R.idx", true},
    {PathStyle::posix, "a\\b.idx", ".", "", "a\\b.idx", false},  // a '\' is a name's own on POSIX
    {PathStyle::posix, "dir/", "dir", "dir/", "", false},
    {PathStyle::windows, "ROBIN.dat", ".", "", "ROBIN.dat", false},
    {PathStyle::windows, "C:\\bonds\\out.asc", "C:\\bonds", "C:\\bonds\\", "out.asc", true},
    {PathStyle::windows, "C:\\out.asc", "C:\\", "C:\\", "out.asc", true},
    {PathStyle::windows, "sub\\o.asc", "sub", "sub\\", "o.asc", false},
    {PathStyle::windows, ".\\o.asc", ".", ".\\", "o.asc", false},
    {PathStyle::windows, "..\\bonds\\o.asc", "..\\bonds", "..\\bonds\\", "o.asc", false},
    {PathStyle::windows, "C:\\My Bonds\\damaged 2\\R.idx", "C:\\My Bonds\\damaged 2", "C:\\My Bonds\\damaged 2\\",
     "R.idx", true},
    {PathStyle::windows, "C:/bonds\\sub/o.asc", "C:/bonds\\sub", "C:/bonds\\sub/", "o.asc", true},
    {PathStyle::windows, "C:NEW", "C:.", "C:", "NEW", false},
    {PathStyle::windows, "\\bonds\\o.asc", "\\bonds", "\\bonds\\", "o.asc", false},
    {PathStyle::windows, "\\o.asc", "\\", "\\", "o.asc", false},
    {PathStyle::windows, "\\\\server\\share\\d\\o.asc", "\\\\server\\share\\d", "\\\\server\\share\\d\\", "o.asc", true},
    {PathStyle::windows, "\\\\server\\share\\o.asc", "\\\\server\\share\\", "\\\\server\\share\\", "o.asc", true},
    {PathStyle::windows, "//server/share/o.asc", "//server/share/", "//server/share/", "o.asc", true},
};

TEST(PathRule, SplitsEveryFormAUserTypesIntoFolderAndName) {
  for (const Split& c : kSplits) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::folder_of(c.path, c.style), c.folder);
    EXPECT_EQ(platform::folder_prefix(c.path, c.style), c.prefix);
    EXPECT_EQ(platform::name_of(c.path, c.style), c.name);
    EXPECT_EQ(platform::is_absolute(c.path, c.style), c.absolute);
  }
}

TEST(PathRule, ANameJoinedToTheFolderOfAPathLiesBesideIt) {
  for (const Split& c : kSplits) {
    // "dir/" has an empty name, so there is nothing to join.
    if (!*c.name) continue;
    SCOPED_TRACE(c.path);
    // The text may differ from path: ".\o.asc" has folder "." and joins to "o.asc", whose folder
    // is "." again. So the parts are compared, not the whole string.
    const std::string joined = platform::join_path(platform::folder_of(c.path, c.style), c.name, c.style);
    // The same folder and name, whatever separator the join chose.
    EXPECT_EQ(platform::folder_of(joined, c.style), c.folder);
    EXPECT_EQ(platform::name_of(joined, c.style), c.name);
  }
  // A separator here would turn the drive's current folder into its root.
  EXPECT_EQ(platform::join_path("C:", "x", PathStyle::windows), "C:x");
  // The root already ends in a separator, so none is added.
  EXPECT_EQ(platform::join_path("C:\\", "x", PathStyle::windows), "C:\\x");
  EXPECT_EQ(platform::join_path("dir", "x", PathStyle::windows), "dir\\x");
  EXPECT_EQ(platform::join_path("dir", "x", PathStyle::posix), "dir/x");
  // A separator after an empty folder would give "/x", a file in the root.
  EXPECT_EQ(platform::join_path("", "x", PathStyle::posix), "x");
  EXPECT_EQ(platform::join_path(".", "x", PathStyle::windows), "x");
}

}  // namespace
