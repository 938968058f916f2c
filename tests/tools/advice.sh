#!/bin/sh
# The advice table: for each damaged or missing index (and a data file
# cut short) every command the programs print is taken from their output
# and run as printed, in the shell of the programs' system, from the
# user's folder; a command that prints commands has those run before the
# next.  Then the conversion: every bond whose record is intact comes
# back, the lines byte for byte those of the sound account, and any left
# out is said with exit status 1.
#   tests/tools/advice.sh BUILD              the Linux programs, in sh
#   tests/tools/advice.sh --windows BUILD    a Windows build's, under wine,
#                                            in cmd
# On Windows the user types as in cmd: the programs by the path of their
# folder (Program Files, with its blanks, not on the PATH), each
# line, the user's and the printed ones, from a batch file that holds it
# word for word.
set -eu
system=linux
if [ "${1:-}" = --windows ]; then
  system=windows
  shift
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bonds=500
if [ $system = linux ]; then
  PATH=$build/tools/bptool:$build/tools/mkbonds:$build/conv7:$build/conv5:$PATH
  export PATH
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  sep=/
else
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES LC_ALL
  # Kept after a run, for a look at what failed.
  work=$build/advice
  rm -rf "$work"
  mkdir -p "$work"
  # The programs side by side, as the zip and the installer put them.
  programs="$work/Program Files (x86)/bondconv"
  mkdir -p "$programs"
  cp "$build/conv7/conv7.exe" "$build/conv5/conv5.exe" "$build/tools/bptool/bptool.exe" \
    "$build/tools/mkbonds/mkbonds.exe" "$programs/"
  windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
  programs_w=$(windows_path "$programs")
  typed="$work/typed.cmd"
  typed_w=$(windows_path "$typed")
  sep='\'
fi

# prog PROGRAM ARGS...: one of the programs as the test's own step
# (making an account, reading one back).
prog() {
  if [ $system = linux ]; then
    "$@"
  else
    p=$1
    shift
    "$wine" "$programs/$p.exe" "$@"
  fi
}

# in_cmd LINE: cmd runs LINE in the current folder, read word for word
# from a batch file (CR LF, as Notepad writes one); its status is LINE's.
# cmd reads a batch file in the console's code page, as a console gives
# what is typed: the UTF-8 of the printed line in code page 437, which
# wine's console has in the C locale.
# Now and then, under load, wine's cmd does not find a program that is
# there ("Can't recognize … as an internal or external command") and runs
# nothing: the line is then typed again, up to three times in all (a name
# that is wrong fails every time).
in_cmd() {
  printf '@echo off\r\n%s\r\n' "$1" | iconv -f UTF-8 -t CP437 > "$typed"
  local try status
  for try in 1 2 3; do
    status=0
    "$wine" cmd /c "$typed_w" < /dev/null > "$typed.out" 2>&1 || status=$?
    grep -q "^Can't recognize '" "$typed.out" || break
  done
  cat "$typed.out"
  return $status
}

# A word as the user types it into cmd: in double quotes when a blank or
# one of cmd's own characters is in it.
cmd_word() {
  case $1 in
    *[' &()^|<>,;=']*) printf '"%s"' "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}

# as_typed OUT PROGRAM ARGS...: the program as its user starts it, in the
# current folder with no input: by its name in sh (the PATH holds it), by
# its folder's path in cmd.  Its words go to OUT, its exit status to
# $status.
as_typed() {
  out=$1
  shift
  status=0
  if [ $system = linux ]; then
    "$@" > "$out" 2>&1 < /dev/null || status=$?
  else
    line=$(cmd_word "$programs_w\\$1.exe")
    shift
    for word in "$@"; do line="$line $(cmd_word "$word")"; done
    in_cmd "$line" > "$out" 2>&1 || status=$?
  fi
}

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

# Runs every command in the output file $1, in order, in sh or in cmd;
# the output of each is looked at the same way before the next.  A
# command may fail and say what to do instead (recover that salvaged
# nothing), and a placement whose file an earlier command's own placement
# has moved already finds nothing to move (mv -n and ren then refuse,
# which is what keeps the recovered index): the conversion after them is
# the test.
follow() {
  local n=0 command status
  tr -d '\r' < "$1" | sed -n 's/^    //p' > "$1.commands"
  while IFS= read -r command; do
    n=$((n + 1))
    status=0
    if [ $system = linux ]; then
      sh -c "$command" > "$1.$n" 2>&1 < /dev/null || status=$?
    else
      # wine's ren and copy take a '/' in a name; Windows' own take it
      # for a switch.
      case $command in
        *[!' ']/*) printf "a '/' in a name, which cmd reads as a switch: %s\n" "$command" >&2; exit 1 ;;
      esac
      in_cmd "$command" > "$1.$n" 2>&1 || status=$?
    fi
    printf '    %s    (status %s)\n' "$command" "$status" >> "$work/ran"  # cmd's \ as typed
    follow "$1.$n"
  done < "$1.commands"
}

# name, what to do to the account, bonds that must come back, the folder
# of the account below the user's, and how the converter is told it: -C
# and the name, or the data file's path.
check_case() {
  name=$1 damage=$2 want=$3 folder=${4:-.} how=${5:--C}
  d=$work/$name
  mkdir -p "$d/$folder"
  cd "$d/$folder"
  seq 0 $((bonds - 1)) | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' > big.csv
  prog mkbonds v7 BIG < big.csv > /dev/null
  # The bonds as the sound account gives them.
  prog conv7 -o whole.asc BIG > /dev/null 2>&1 < /dev/null
  $damage
  cd "$d"
  if [ "$how" = path ]; then set -- "$folder${sep}BIG.dat"; else set -- -C "$folder" BIG; fi
  : > "$work/ran"
  as_typed first.out conv7 "$@"
  follow first.out
  as_typed last.out conv7 "$@"
  got=$(grep -c . "$folder/convert.asc" || true)
  # Records are the serials' order: those left out are the last ones.
  if [ "$got" != "$want" ] ||
     ! awk -v want="$want" 'substr($0, 2, 9) + 0 < want' "$folder/whole.asc" | cmp -s - "$folder/convert.asc"; then
    echo "$name: $got bonds came back, not the $want of the sound account; the commands run:" >&2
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
# The account named by its data file's path, from the user's folder.
check_case cut-index-by-path cut_index $bonds "old bonds (2)" path
check_case no-index-by-path no_index $bonds "old bonds (2)" path
# A folder's name beyond ASCII, as the user's own language names one.
check_case cut-index-accented cut_index $bonds "Übersicht alt" path

# ---- the other messages whose next step is a command ----

# Runs the program as the user types it, in the current folder, and
# follows what it prints; the commands run go to $work/ran.
run_and_follow() {
  : > "$work/ran"
  as_typed said.out "$@"
  follow said.out
  [ -s "$work/ran" ] || { echo "no command printed by: $*" >&2; cat said.out >&2; exit 1; }
}
expect_bonds() {  # file, count
  got=$(grep -c . "$1" || true)
  [ "$got" = "$2" ] || { echo "$1: $got bonds, not $2; the commands run:" >&2; cat "$work/ran" said.out >&2; exit 1; }
}

# bptool check on a damaged index: its commands, then conv7.
mkdir "$work/check" && cd "$work/check"
seq 0 99 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 BIG > /dev/null
for at in $(grep -obUa C000000050 BIG.idx | cut -d: -f1); do add32 BIG.idx $((at - 4)) $((7 * 24)); done
run_and_follow bptool check --data BIG.dat --v7 BIG.idx
as_typed conv7.out conv7 BIG
expect_bonds convert.asc 100
echo "bptool check: its commands run, 100 of 100 bonds"

# The same for an index in another folder, named with '/' (which cmd's
# programs take too): the commands as the user's shell reads them.
mkdir -p "$work/check/old bonds (2)" && cd "$work/check/old bonds (2)"
seq 0 99 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 BIG > /dev/null
truncate -s 2000 BIG.idx
cd ..
run_and_follow bptool check --data "old bonds (2)/BIG.dat" --v7 "old bonds (2)/BIG.idx"
as_typed conv7.out conv7 -C "old bonds (2)" BIG
expect_bonds "old bonds (2)/convert.asc" 100
echo "bptool check in another folder: its commands run, 100 of 100 bonds"

# A version-5 account under another name, given to conv7, in the user's
# folder and in another.
for folder in . "old bonds (2)"; do
  mkdir -p "$work/v5/$folder" && cd "$work/v5/$folder"
  prog mkbonds v5 < "$source_dir/examples/pellin.csv" > /dev/null
  v5_bonds=$(prog bptool dump pellin.idx < /dev/null | grep -vc '^#')
  mv pellin.dat P5.dat && mv pellin.idx P5.idx
  cd "$work/v5"
  if [ "$folder" = . ]; then set -- P5; else set -- -C "$folder" P5; fi
  run_and_follow conv7 "$@"
  expect_bonds "$folder/convert.asc" "$v5_bonds"
  echo "a version-5 file given to conv7 in $folder: its commands run, $v5_bonds of $v5_bonds bonds"
done

# bptool recover as the user types it, on an index cut short in another
# folder named with '/': the commands it prints, then every bond back.
mkdir -p "$work/recover/old bonds (2)" && cd "$work/recover/old bonds (2)"
seq 0 299 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 BIG > /dev/null
prog conv7 -o whole.asc BIG > /dev/null 2>&1 < /dev/null
truncate -s 5000 BIG.idx
cd ..
run_and_follow bptool recover "old bonds (2)/BIG.idx" -o "old bonds (2)/NEW.idx" --v7 --data "old bonds (2)/BIG.dat"
as_typed conv7.out conv7 -C "old bonds (2)" BIG
cmp -s "old bonds (2)/whole.asc" "old bonds (2)/convert.asc" ||
  { echo "bptool recover: the bonds did not all come back; the commands run:" >&2; cat "$work/ran" said.out conv7.out >&2; exit 1; }
echo "bptool recover in another folder: its commands run, 300 of 300 bonds"

# conv5 and a damaged pellin.idx in another folder: its commands, then
# every bond back, the lines those of the sound account.
mkdir -p "$work/v5-damaged/old bonds (2)" && cd "$work/v5-damaged/old bonds (2)"
awk 'BEGIN { for (i = 0; i < 300; ++i) printf "P%08d,50,%d,%d\n", i, 80 + i % 10, 1 + i % 12 }' | prog mkbonds v5 > /dev/null
prog conv5 --batch -o whole.asc > /dev/null 2>&1 < /dev/null
truncate -s 5000 pellin.idx
cd ..
run_and_follow conv5 -C "old bonds (2)" --batch
as_typed conv5.out conv5 -C "old bonds (2)" --batch
cmp -s "old bonds (2)/whole.asc" "old bonds (2)/convert.asc" ||
  { echo "conv5: the bonds did not all come back; the commands run:" >&2; cat "$work/ran" said.out conv5.out >&2; exit 1; }
echo "conv5 and a damaged index: its commands run, 300 of 300 bonds"

# A version-7 account as pellin.dat, given to conv5 from the user's
# folder: conv7 with -C.
mkdir -p "$work/v7/old bonds (2)" && cd "$work/v7/old bonds (2)"
seq 0 9 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 PELLIN > /dev/null
mv PELLIN.dat pellin.dat && mv PELLIN.idx pellin.idx
cd ..
run_and_follow conv5 -C "old bonds (2)" --batch
expect_bonds "old bonds (2)/convert.asc" 10
echo "a version-7 file given to conv5: its command run, 10 of 10 bonds"

# The accounts listed from the user's folder, one with a damaged index:
# its commands, then conv7.
mkdir -p "$work/list/old bonds (2)" && cd "$work/list/old bonds (2)"
seq 0 99 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 BIG > /dev/null
seq 0 9 | awk '{ printf "S%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 SOUND > /dev/null
truncate -s 2000 BIG.idx
cd ..
run_and_follow conv7 -C "old bonds (2)" --list
as_typed conv7.out conv7 -C "old bonds (2)" BIG
expect_bonds "old bonds (2)/convert.asc" 100
echo "conv7 --list and a damaged index: its commands run, 100 of 100 bonds"

# A record that no entry names (a bond whose entry was lost, or one
# deleted): the command that lists such records.
mkdir "$work/unnamed" && cd "$work/unnamed"
seq 0 9 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 BIG > /dev/null
head -c 24 BIG.dat | sed 's/C000000000/D000000001/' >> BIG.dat
run_and_follow conv7 BIG
expect_bonds convert.asc 10
tr -d '\r' < said.out.1 | grep -q "^240	D000000001$" ||
  { echo "the listing does not show the record:" >&2; cat said.out said.out.1 >&2; exit 1; }
echo "a record no entry names: the listing run"

# conv5 in a folder with two version-5 accounts whose names differ only
# in case: its commands part them; conv5 then converts each.  (A Windows
# folder cannot hold two such names.)
if [ $system = linux ]; then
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
fi

# A name that is no account: the command for each account there.
mkdir "$work/typo" && cd "$work/typo"
seq 0 9 | awk '{ printf "C%09d,100,%d,%d\n", $1, 80 + $1 % 10, 1 + $1 % 12 }' | prog mkbonds v7 ROBIN > /dev/null
run_and_follow conv7 ROBNI
expect_bonds convert.asc 10
echo "a name that is no account: its command run, 10 of 10 bonds"

# bptool check on a name that is no file (in a folder blind to case, a
# name whose letters differ): the command that lists the index files
# there.
if [ $system = linux ]; then no_file=robin.idx; else no_file=ROBNI.idx; fi
run_and_follow bptool check $no_file
tr -d '\r' < said.out.1 | grep -qx ROBIN.idx || { echo "the listing does not show ROBIN.idx" >&2; cat said.out said.out.1 >&2; exit 1; }
# In another folder: that folder's index files.
mkdir -p "old bonds (2)" && mv ROBIN.dat ROBIN.idx "old bonds (2)/"
run_and_follow bptool check "old bonds (2)/robni.idx"
tr -d '\r' < said.out.1 | sed 's|.*/||' | grep -qx ROBIN.idx ||
  { echo "the listing does not show ROBIN.idx of its folder" >&2; cat said.out said.out.1 >&2; exit 1; }
mv "old bonds (2)/ROBIN.dat" "old bonds (2)/ROBIN.idx" .
echo "bptool check on no file: the listing run, here and in another folder"

# An index lost, made again from the data file: the count, not a line per bond.
rm ROBIN.idx
prog bptool recover --data ROBIN.dat --v7 -o ROBIN.idx 2> said.out < /dev/null
! grep -q '^bptool: added' said.out || { echo "a line per bond:" >&2; cat said.out >&2; exit 1; }
grep -q 'ROBIN.dat: 10 bond records added' said.out || { cat said.out >&2; exit 1; }
echo "an index made from its data file: its report counts the bonds"
