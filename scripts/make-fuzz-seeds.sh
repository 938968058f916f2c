#!/usr/bin/env bash
# Writes the small seed corpus of the fuzz targets (fuzz/corpus/) from files
# the project's own tools make.  Run after a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bp=build/tools/bptool/bptool
mk=build/tools/mkbonds/mkbonds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for t in index_file conversion tool_file api_sequence recover_file; do mkdir -p fuzz/corpus/$t; done

# Index files: empty, one block, two and three levels, with and without
# duplicates, one with blocks on the free list.
"$bp" load "$tmp/empty.idx" </dev/null
for i in $(seq 1 20); do printf '%d\tk%03d\n' "$i" "$i"; done >"$tmp/small.txt"
"$bp" load "$tmp/small.idx" <"$tmp/small.txt"
for i in $(seq 1 40); do printf '%d\tL%03d%s\n' "$i" "$i" "$(printf 'x%.0s' $(seq 1 90))"; done >"$tmp/two.txt"
"$bp" load "$tmp/two.idx" <"$tmp/two.txt"
for i in $(seq 1 160); do printf '%d\tD%03d%s\n' "$((i % 5))" "$((i % 9))" "$(printf 'y%.0s' $(seq 1 95))"; done >"$tmp/three.txt"
"$bp" load --dup "$tmp/three.idx" <"$tmp/three.txt"
cp "$tmp/two.idx" "$tmp/freed.idx"
{ for i in $(seq 1 30); do echo "del L$(printf '%03d' "$i")$(printf 'x%.0s' $(seq 1 90)) $i"; done; } |
  "$bp" shell "$tmp/freed.idx" >/dev/null
for f in empty small two three freed; do
  { if [ $f = three ]; then printf '\001'; else printf '\000'; fi; cat "$tmp/$f.idx"; } >fuzz/corpus/index_file/$f
  cp "$tmp/$f.idx" fuzz/corpus/tool_file/$f
  { printf '\021'; cat "$tmp/$f.idx"; } >fuzz/corpus/recover_file/$f
done

# Accounts: the bundled samples, and an empty one.
(cd "$tmp" && "$OLDPWD/$mk" v7 ROBIN <"$OLDPWD/examples/robin.csv" && "$OLDPWD/$mk" v5 <"$OLDPWD/examples/pellin.csv")
account() {  # flag, data file, index file
  local n
  n=$(stat -c %s "$2")
  printf "\\$(printf '%03o' "$1")\\$(printf '%03o' $((n & 255)))\\$(printf '%03o' $((n >> 8)))"
  cat "$2" "$3"
}
account 0 "$tmp/ROBIN.dat" "$tmp/ROBIN.idx" >fuzz/corpus/conversion/robin
account 1 "$tmp/pellin.dat" "$tmp/pellin.idx" >fuzz/corpus/conversion/pellin
: >"$tmp/none.dat"
account 0 "$tmp/none.dat" "$tmp/empty.idx" >fuzz/corpus/conversion/empty
# recover: the sample account with its data file (--v7, --scan-data, --include-free).
account 21 "$tmp/ROBIN.dat" "$tmp/ROBIN.idx" >fuzz/corpus/recover_file/robin

# Call sequences: a few fixed byte patterns.
for seed in 1 2 3; do
  head -c 600 /dev/urandom >fuzz/corpus/api_sequence/random$seed
done
printf '\001' >fuzz/corpus/api_sequence/dup-empty
