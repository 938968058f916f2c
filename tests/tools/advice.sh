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
PATH=$build/tools/bptool:$build/tools/mkbonds:$build/conv7:$PATH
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
# is looked at the same way before the next.
follow() {
  grep '^    ' "$1" | sed 's/^    //' > "$1.commands" || true
  n=0
  while IFS= read -r command; do
    n=$((n + 1))
    echo "    $command" >> "$work/ran"
    sh -c "$command" > "$1.$n" 2>&1 || { echo "failed: $command" >&2; cat "$1.$n" >&2; exit 1; }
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
flip_key_byte() { flip BIG.idx $(($(last_at BIG.idx C000000250) + 4)); }
flip_child_pointer() { add32 BIG.idx $(($(first_at BIG.idx C0) - 8)) 256; }
flip_record_position() { add32 BIG.idx $(($(last_at BIG.idx C000000100) - 4)) 1; }
move_record_position() { add32 BIG.idx $(($(last_at BIG.idx C000000100) - 4)) $((7 * 24)); }
no_index() { rm BIG.idx; }
cut_data() { truncate -s $((400 * 24 + 10)) BIG.dat; }

check_case cut-index cut_index $bonds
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
