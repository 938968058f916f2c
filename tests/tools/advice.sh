#!/bin/sh
# The advice table: for each damaged or missing index (and a data file
# cut short) every command the programs print is taken from their output
# and run as printed, in sh, from the user's folder; a command that prints
# commands has those run before the next.  Then the conversion: every
# bond whose record is intact comes back, and any left out is said with
# exit status 1.
#   tests/tools/advice.sh BUILD
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
PATH=$build/tools/bptool:$build/tools/mkbonds:$build/conv7:$build/conv5:$PATH
export PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bonds=500

# The byte offset of the last copy of a key in a file (the live entry;
# stale bytes of a split lie before it) and of the first.
last_at() { grep -obUa "$2" "$1" | tail -n 1 | cut -d: -f1; }
first_at() { grep -obUa "$2" "$1" | head -n 1 | cut -d: -f1; }
# Adds n to the little-endian 32-bit number at offset of file.
add32() {
  v=$(od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' ')
  v=$((v + $3))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
flip() {  # xor 0x20 into the byte at offset
  b=$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((b ^ 32)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

# Runs every command in the output file $1, in order; the output of each
# is looked at the same way before the next.  A command may fail and say
# what to do instead (recover that salvaged nothing), and a placement whose
# file an earlier command's own placement has moved already finds nothing
# to move (mv -n then refuses, which is what keeps the recovered index):
# the conversion after them is the test.
follow() {
  grep '^    ' "$1" | sed 's/^    //' > "$1.commands" || true
  n=0
  while IFS= read -r command; do
    n=$((n + 1))
    status=0
    sh -c "$command" > "$1.$n" 2>&1 || status=$?
    echo "    $command    (status $status)" >> "$work/ran"
    follow "$1.$n"
  done < "$1.commands"
}

# name, what to do to the account, bonds that must come back, and the
# folder of the account below the user's (the converter is then given -C).
check_case() {
  name=$1 damage=$2 want=$3 folder=${4:-.}
  d=$work/$name
  mkdir -p "$d/$folder"
  cd "$d/$folder"
  seq 0 $((bonds - 1)) | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' > big.csv
  mkbonds v7 BIG < big.csv > /dev/null
  $damage
  cd "$d"
  : > "$work/ran"
  status=0
  conv7 -C "$folder" BIG > first.out 2>&1 || status=$?
  follow first.out
  status=0
  conv7 -C "$folder" BIG > last.out 2>&1 || status=$?
  got=$(grep -c . "$folder/convert.asc" || true)
  if [ "$got" != "$want" ]; then
    echo "$name: $got bonds came back, not $want; the commands run:" >&2
    cat "$work/ran" first.out last.out >&2
    exit 1
  fi
  if [ "$want" -lt "$bonds" ] && { [ "$status" != 1 ] || ! grep -q "could not be read" last.out; }; then
    echo "$name: $((bonds - want)) bonds left out without a word (status $status)" >&2
    cat last.out >&2
    exit 1
  fi
  [ "$want" -lt "$bonds" ] || [ "$status" = 0 ] || { echo "$name: status $status" >&2; cat last.out >&2; exit 1; }
  if [ "$name" != "flipped-key-byte" ] && [ "$name" != "data-cut-short" ] && ! [ -s "$work/ran" ]; then
    echo "$name: no command was printed" >&2
    cat first.out >&2
    exit 1
  fi
  echo "$name: $got of $bonds bonds, commands run: $(grep -c . "$work/ran" || true)"
  cd "$work"
}

cut_index() { truncate -s 9000 BIG.idx; }
cut_to_the_header() { truncate -s 600 BIG.idx; }
emptied_index() { truncate -s 0 BIG.idx; }  # nothing to salvage: the data file alone
flip_key_byte() { flip BIG.idx $(($(last_at BIG.idx C000000250) + 4)); }
flip_child_pointer() { add32 BIG.idx $(($(first_at BIG.idx C0) - 8)) 256; }
flip_record_position() { add32 BIG.idx $(($(last_at BIG.idx C000000100) - 4)) 1; }
move_record_position() { add32 BIG.idx $(($(last_at BIG.idx C000000100) - 4)) $((7 * 24)); }
no_index() { rm BIG.idx; }
cut_data() { truncate -s $((400 * 24 + 10)) BIG.dat; }

check_case cut-index cut_index $bonds
check_case cut-to-the-header cut_to_the_header $bonds
check_case emptied-index emptied_index $bonds
check_case flipped-key-byte flip_key_byte $bonds
check_case flipped-child-pointer flip_child_pointer $bonds
check_case flipped-record-position flip_record_position $bonds
check_case record-position-on-another-record move_record_position $bonds
check_case no-index no_index $bonds
check_case data-cut-short cut_data 400
# From another folder, whose name needs quoting: the advice names the
# account's files from the user's.
check_case cut-index-elsewhere cut_index $bonds "old bonds (2)"
check_case record-position-elsewhere move_record_position $bonds "old bonds (2)"

# ---- the other messages whose next step is a command ----

# Runs the command line "$@" in the current folder and follows what it
# prints; the commands run go to $work/ran.
run_and_follow() {
  : > "$work/ran"
  "$@" > said.out 2>&1 < /dev/null || true
  follow said.out
  [ -s "$work/ran" ] || { echo "no command printed by: $*" >&2; cat said.out >&2; exit 1; }
}
expect_bonds() {  # file, count
  got=$(grep -c . "$1" || true)
  [ "$got" = "$2" ] || { echo "$1: $got bonds, not $2; the commands run:" >&2; cat "$work/ran" said.out >&2; exit 1; }
}

# bptool check on a damaged index: its commands, then conv7.
mkdir "$work/check" && cd "$work/check"
seq 0 99 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | mkbonds v7 BIG > /dev/null
for at in $(grep -obUa C000000050 BIG.idx | cut -d: -f1); do add32 BIG.idx $((at - 4)) $((7 * 24)); done
run_and_follow bptool check --data BIG.dat --v7 BIG.idx
conv7 BIG > /dev/null
expect_bonds convert.asc 100
echo "bptool check: its commands run, 100 of 100 bonds"

# A version-5 account under another name, given to conv7.
mkdir "$work/v5" && cd "$work/v5"
mkbonds v5 < "$source_dir/examples/pellin.csv" > /dev/null
v5_bonds=$(bptool dump pellin.idx | grep -vc '^#')
mv pellin.dat P5.dat && mv pellin.idx P5.idx
run_and_follow conv7 P5
expect_bonds convert.asc "$v5_bonds"
echo "a version-5 file given to conv7: its commands run, $v5_bonds of $v5_bonds bonds"

# conv5 in a folder with two version-5 accounts whose names differ only
# in case: its commands part them; conv5 then converts each.
mkdir "$work/twins" && cd "$work/twins"
awk 'BEGIN { for (i = 0; i < 5; ++i) printf "P%08d,50,%d,%d\n", i, 80 + i % 10, 1 + i % 12 }' | mkbonds v5 > /dev/null
mv pellin.dat PELLIN.DAT && mv pellin.idx PELLIN.IDX
mkdir made && (cd made &&
  awk 'BEGIN { for (i = 0; i < 3; ++i) printf "Q%08d,50,%d,%d\n", i, 80 + i % 10, 1 + i % 12 }' | mkbonds v5 > /dev/null)
mv made/pellin.dat made/pellin.idx . && rmdir made
: > "$work/ran"
conv5 --batch > said.out 2>&1 < /dev/null || true
# The last command runs conv5's screens in the new folder: the test gives
# it --batch, the rest runs as printed.
grep '^    ' said.out | sed 's/^    //' | while IFS= read -r command; do
  case $command in conv5*) command="$command --batch" ;; esac
  sh -c "$command" > /dev/null 2>&1 < /dev/null || { echo "failed: $command" >&2; cat said.out >&2; exit 1; }
done
conv5 --batch > /dev/null
folder=$(grep '^    mkdir ' said.out | sed 's/^    mkdir //')
expect_bonds convert.asc 5
expect_bonds "$folder/convert.asc" 3
echo "conv5 and two accounts whose names differ only in case: parted, 5 and 3 bonds"

# A name that is no account: the command for each account there.
mkdir "$work/typo" && cd "$work/typo"
seq 0 9 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | mkbonds v7 ROBIN > /dev/null
run_and_follow conv7 ROBNI
expect_bonds convert.asc 10
echo "a name that is no account: its command run, 10 of 10 bonds"

# bptool check on a name that is no file: the command that lists the
# index files there.
run_and_follow bptool check robin.idx
grep -qx ROBIN.idx said.out.1 || { echo "the listing does not show ROBIN.idx" >&2; cat said.out said.out.1 >&2; exit 1; }
echo "bptool check on no file: the listing run"

# An index lost, made again from the data file: the count, not a line per bond.
rm ROBIN.idx
bptool recover --data ROBIN.dat --v7 -o ROBIN.idx 2> said.out
! grep -q '^bptool: added' said.out || { echo "a line per bond:" >&2; cat said.out >&2; exit 1; }
grep -q 'ROBIN.dat: 10 bond records added' said.out || { cat said.out >&2; exit 1; }
echo "an index made from its data file: its report counts the bonds"
