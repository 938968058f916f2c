#!/usr/bin/env bash
# The file calls of one conversion on each system, for the log: conv7 over
# an account of BONDS bonds (5,000 unless given) made with mkbonds, its
# positioned calls counted with strace on Linux and its ReadFile and
# WriteFile calls (and the mapping calls) in wine's relay trace.  A
# measurement, not a verdict: it fails only when a run does.
#   tests/cross/file_calls.sh LINUX_BUILD WINDOWS_BUILD [BONDS]
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
bonds=${3:-5000}
work=$windows_build/file-calls
rm -rf "$work"
mkdir -p "$work"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
. "$(dirname "$0")/../../scripts/deps.sh"
[ "$(id -u)" -ne 0 ] || ensure_packages strace
export WINEPREFIX=$windows_build/wineprefix

awk -v n="$bonds" 'BEGIN { for (i = 0; i < n; ++i) printf "C%07d,%d,%02d,%d\n", (i * 7919) % 10000000, 25 + i % 500, 80 + i % 20, 1 + i % 12 }' \
  > "$work/bonds.csv"
(cd "$work" && "$linux_build/tools/mkbonds/mkbonds" v7 ROBIN < bonds.csv > /dev/null)

if command -v strace > /dev/null; then
  (cd "$work" && strace -f -c -o linux.calls -e trace=pread64,pwrite64,read,write \
     "$linux_build/conv7/conv7" -o linux.asc ROBIN > /dev/null 2>&1)
  linux_count() { awk -v c="$1" '$NF == c { n = $4 } END { print n + 0 }' "$work/linux.calls"; }
  echo "file calls, Linux conv7, $bonds bonds: $(linux_count pread64) pread, $(linux_count pwrite64) pwrite" \
       "(and $(linux_count read) read, $(linux_count write) write)"
else
  echo "file calls, Linux: strace is not installed, not counted"
fi

# The relay trace names each call into a system library with the address
# it returns to: the program's own calls return into its image, the C
# runtime's (standard error, written a byte at a time) into the runtime's.
exe=$windows_build/conv7/conv7.exe
image=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '$1 == "ImageBase" || $1 == "SizeOfImage" { printf "%s ", $2 }')
(cd "$work" && WINEDEBUG=+relay "$wine" "$exe" -o windows.asc ROBIN > /dev/null 2> windows.relay)
perl -e '
  my ($base, $size, $bonds) = (hex $ARGV[0], hex $ARGV[1], $ARGV[2]);
  my (%own, %all);
  open my $relay, "<", $ARGV[3] or die;
  while (<$relay>) {
    next unless /Call KERNEL32\.(ReadFile|WriteFile|CreateFileMapping[AW]|MapViewOfFile)\(.* ret=([0-9a-f]+)/;
    ++$all{$1};
    ++$own{$1} if hex($2) >= $base && hex($2) < $base + $size;
  }
  printf "file calls, Windows conv7 under wine, %d bonds: %d ReadFile, %d WriteFile from the program" .
         " (%d and %d in all); %d CreateFileMapping, %d MapViewOfFile\n", $bonds,
         $own{ReadFile} // 0, $own{WriteFile} // 0, $all{ReadFile} // 0, $all{WriteFile} // 0,
         ($all{CreateFileMappingA} // 0) + ($all{CreateFileMappingW} // 0), $all{MapViewOfFile} // 0;
' $image "$bonds" "$work/windows.relay"
cmp "$work/linux.asc" "$work/windows.asc" 2> /dev/null || [ ! -f "$work/linux.asc" ]
rm -f "$work/windows.relay"
