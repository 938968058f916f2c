#!/usr/bin/env bash
# The Windows build: cross-compiled with MinGW-w64, its portable test
# suites run under wine, the same script run by the Linux and the Windows
# programs compared byte for byte, the advice's commands run in cmd, their words in a folder that cannot be
# written compared, the screens checked in wine's console window, and the
# zip and the installer (.msi) made, the installer tried.  The Linux
# programs it compares with, and the helper that draws their screens, are
# those in build/, built here when missing (a fresh clone); scripts/test.sh
# has made them with the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

jobs=$(nproc)
if [ ! -x build/conv7/conv7 ] || [ ! -x build/tools/mkbonds/mkbonds ] ||
   [ ! -x build/tests/wincon/linux_screens ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBONDCONV_TESTS=ON >/dev/null
  cmake --build build -j"$jobs" --target conv7 conv5 bptool mkbonds linux_screens
fi
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBONDCONV_TESTS=ON -DBONDCONV_BENCH=OFF >/dev/null
# wine quiet, headless, with a prefix of its own (the toolchain file gives
# CTest the same), made once here so that the parallel runs of the build's
# test discovery do not race to make it; no Mono or Gecko is wanted.
export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 || true
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "error: wine could not make its prefix in $WINEPREFIX" >&2; exit 1; }
fi
cmake --build build-win -j"$jobs"
# The model test's random walks check every block after every step: a
# three minutes of system calls under wine for logic that is the same
# on both systems, so it runs in the Linux builds only.
# wine's server serialises much of what its processes do: a few at a time.
ctest --test-dir build-win --output-on-failure -j"$(( jobs < 4 ? jobs : 4 ))" -E '^ModelTest\.'
tests/cross/same_files.sh build build-win
# Every command the programs print for a damaged or missing index, run in
# cmd as printed; the Linux suite runs the same table in sh.
tests/tools/advice.sh --windows build-win
tests/cross/unwritable_folder.sh build build-win
tests/wincon/console_window.sh build build-win
(cd build-win && cpack >/dev/null)
# The zip holds what the README says it does, and nothing else.
zip=$(ls build-win/bondconv-*-win64.zip)
cmake -E tar tf "$zip" | sed 's|^[^/]*/||; /\/$/d; /^$/d' | sort > build-win/zip-files.txt
diff -u tests/install/files-win.txt build-win/zip-files.txt ||
  { echo "error: $zip does not hold tests/install/files-win.txt" >&2; exit 1; }
# README.txt is the README with Notepad's CR LF line ends.
rm -rf build-win/zip-check && mkdir build-win/zip-check
(cd build-win/zip-check && cmake -E tar xf "../$(basename "$zip")")
cmp -s build-win/zip-check/*/README.txt <(sed 's/$/\r/' README.md) ||
  { echo "error: README.txt in $zip is not README.md with CR LF line ends" >&2; exit 1; }
echo "made $zip"
# The installer beside it, installed, used and removed under wine.
cmake --build build-win --target msi
tests/install/msi.sh build build-win
echo "made $(ls build-win/bondconv-*-win64.msi)"
