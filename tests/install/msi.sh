#!/usr/bin/env bash
# The Windows installer under wine: installed with msiexec /i, it puts the
# zip's files under Program Files and a Start-menu entry whose command
# prompt opens in the user's documents with the programs on its PATH;
# from that prompt the example account is made and converted as the
# README says, the same convert.asc as on Linux; msiexec /x takes it all
# away again.
#   tests/install/msi.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$windows_build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
msi=$(ls "$windows_build"/bondconv-*-win64.msi)
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
work=$windows_build/msi-check
rm -rf "$work"
mkdir -p "$work"
user=$WINEPREFIX/drive_c/users/$(id -un)
documents=$user/Documents
# wine links it to the Unix home; the prefix is this build's own.
if [ -L "$documents" ]; then rm "$documents" && mkdir "$documents"; fi
programs="$WINEPREFIX/drive_c/Program Files/bondconv"
menu="$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/bondconv"
fail() { echo "error: $*" >&2; exit 1; }

"$wine" msiexec /x "$(windows_path "$msi")" /qn >/dev/null 2>&1 || true  # a run before this one
"$wine" msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i failed"
(cd "$programs" && find . -type f | sed 's|^\./||' | sort) > "$work/installed.txt"
diff -u "$here/files-win.txt" "$work/installed.txt" || fail "Program Files\\bondconv does not hold tests/install/files-win.txt"
cmp -s "$programs/README.txt" <(sed 's/$/\r/' "$here/../../README.md") || fail "README.txt is not the README with CR LF"
lnk="$menu/bondconv command prompt.lnk"
[ -f "$lnk" ] || fail "no Start-menu entry"
strings -el "$lnk" | grep -qF '/k path C:\Program Files\bondconv\;%PATH%&& conv7 --version' ||
  fail "the Start-menu entry's command is not the prompt with the programs on its PATH: $(strings -el "$lnk")"
strings -el "$lnk" | grep -q 'C:\\users\\[^\\]*\\Documents\\' || fail "the Start-menu entry does not open in the documents"

# The entry's prompt: its own command first, then the README's steps,
# as a batch file (a command line handed to cmd through wine would have
# its quotes escaped on the way).
entry=$(strings -el "$lnk" | sed -n 's|.*/k \(path .*\)|\1|p')
rm -f "$documents"/ROBIN.* "$documents/convert.asc" "$documents/steps.cmd"
# (Each step's result is checked below: wine's cmd takes "|| exit" after
# a redirection for a failure.)
printf '%s\r\n' "@$entry" 'mkbonds v7 ROBIN < "C:\Program Files\bondconv\examples\robin.csv"' \
  'conv7 ROBIN' 'bptool check ROBIN.idx' > "$documents/steps.cmd"
(cd "$documents" && "$wine" cmd /c steps.cmd) > "$work/prompt.log" 2>&1 ||
  { cat "$work/prompt.log" >&2; fail "the README's steps failed in the entry's prompt"; }
grep -q "^conv7 (bondconv)" "$work/prompt.log" && grep -q "ROBIN.idx: sound, 18 entries" "$work/prompt.log" ||
  fail "the steps did not all run in the entry's prompt: $(cat "$work/prompt.log")"
(cd "$work" && "$linux_build/tools/mkbonds/mkbonds" v7 ROBIN < "$here/../../examples/robin.csv" >/dev/null &&
   "$linux_build/conv7/conv7" ROBIN >/dev/null)
cmp "$work/convert.asc" "$documents/convert.asc" || fail "convert.asc differs from the Linux conv7's"
rm -f "$documents"/ROBIN.* "$documents"/convert.asc "$documents"/sort.* "$documents/steps.cmd"

"$wine" msiexec /x "$(windows_path "$msi")" /qn || fail "msiexec /x failed"
[ ! -e "$programs" ] || fail "Program Files\\bondconv left after msiexec /x: $(ls -A "$programs")"
[ ! -e "$menu" ] || fail "the Start-menu folder left after msiexec /x"
echo "installer: $(basename "$msi") installed, used from its Start-menu prompt and removed under wine"
