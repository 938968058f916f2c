#!/usr/bin/env bash
# The file calls of one conversion, and of mkbonds making the account, on
# each system, for the log: conv7 over an account of BONDS bonds (5,000
# unless given) made with mkbonds, the positioned calls counted with
# strace on Linux and the ReadFile and WriteFile calls (and the mapping
# calls) in wine's relay trace.  A measurement, not a verdict: it fails
# only when a run does, or the systems' files differ.
#   tests/cross/file_calls.sh LINUX_BUILD WINDOWS_BUILD [BONDS]
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
bonds=${3:-5000}
work=$windows_build/file-calls
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
. "$(dirname "$0")/../../scripts/deps.sh"
[ "$(id -u)" -ne 0 ] || ensure_packages strace
export WINEPREFIX=$windows_build/wineprefix

awk -v n="$bonds" 'BEGIN { for (i = 0; i < n; ++i) printf "C%07d,%d,%02d,%d\n", (i * 7919) % 10000000, 25 + i % 500, 80 + i % 20, 1 + i % 12 }' \
  > "$work/bonds.csv"

# linux_calls WHAT PROGRAM ARGS...: in work/linux, input bonds.csv.
linux_calls() {
  local what=$1
  shift
  if ! command -v strace > /dev/null; then
    (cd "$work/linux" && "$@" < ../bonds.csv > /dev/null 2>&1)
    echo "file calls, Linux $what: strace is not installed, not counted"
    return
  fi
  (cd "$work/linux" && strace -f -c -o ../linux.calls -e trace=pread64,pwrite64,read,write "$@" \
     < ../bonds.csv > /dev/null 2>&1)
  count() { awk -v c="$1" '$NF == c { n = $4 } END { print n + 0 }' "$work/linux.calls"; }
  echo "file calls, Linux $what, $bonds bonds: $(count pread64) pread, $(count pwrite64) pwrite" \
       "(and $(count read) read, $(count write) write)"
}

# windows_calls WHAT PROGRAM.exe ARGS...: in work/windows, input bonds.csv.
# The relay trace names each call into a system library with the address
# it returns to: the program's own calls return into its image, the C
# runtime's (standard error, written a byte at a time) into the runtime's.
windows_calls() {
  local what=$1 exe=$2 image
  shift 2
  image=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '$1 == "ImageBase" || $1 == "SizeOfImage" { printf "%s ", $2 }')
  (cd "$work/windows" && WINEDEBUG=+relay "$wine" "$exe" "$@" < ../bonds.csv > /dev/null 2> ../windows.relay)
  perl -e '
    my ($base, $size, $bonds, $what) = (hex $ARGV[0], hex $ARGV[1], $ARGV[2], $ARGV[3]);
    my (%own, %all);
    open my $relay, "<", $ARGV[4] or die;
    while (<$relay>) {
      next unless /Call KERNEL32\.(ReadFile|WriteFile|CreateFileMapping[AW]|MapViewOfFile)\(.* ret=([0-9a-f]+)/;
      ++$all{$1};
      ++$own{$1} if hex($2) >= $base && hex($2) < $base + $size;
    }
    printf "file calls, Windows %s under wine, %d bonds: %d ReadFile, %d WriteFile from the program" .
           " (%d and %d in all); %d CreateFileMapping, %d MapViewOfFile\n", $what, $bonds,
           $own{ReadFile} // 0, $own{WriteFile} // 0, $all{ReadFile} // 0, $all{WriteFile} // 0,
           ($all{CreateFileMappingA} // 0) + ($all{CreateFileMappingW} // 0), $all{MapViewOfFile} // 0;
  ' $image "$bonds" "$what" "$work/windows.relay"
  rm -f "$work/windows.relay"
}

linux_calls mkbonds "$linux_build/tools/mkbonds/mkbonds" v7 ROBIN
windows_calls mkbonds "$windows_build/tools/mkbonds/mkbonds.exe" v7 ROBIN
cmp "$work/linux/ROBIN.dat" "$work/windows/ROBIN.dat"
cmp "$work/linux/ROBIN.idx" "$work/windows/ROBIN.idx"
linux_calls conv7 "$linux_build/conv7/conv7" -o linux.asc ROBIN
windows_calls conv7 "$windows_build/conv7/conv7.exe" -o windows.asc ROBIN
[ ! -f "$work/linux/linux.asc" ] || cmp "$work/linux/linux.asc" "$work/windows/windows.asc"
