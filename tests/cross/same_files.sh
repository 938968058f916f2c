#!/usr/bin/env bash
# The Linux and the Windows programs, given the same script, write the
# same bytes: accounts made with mkbonds, converted by conv7 and conv5,
# indexes loaded, dumped and checked by bptool.  The data reach record
# positions whose bytes are 0x0A, 0x0D and 0x1A (a text-mode file would
# change or end at them), and keys hold those bytes too.  An account named
# SORT converted as "sort" on a case-blind folder is refused, its files
# intact.
#   tests/cross/same_files.sh LINUX_BUILD WINDOWS_BUILD
# The Windows programs run under wine, with the prefix in WINDOWS_BUILD.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
work=$windows_build/same-files
rm -rf "$work"
mkdir -p "$work/input"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$windows_build/wineprefix WINEDEBUG=-all

# The inputs, made once.
awk 'BEGIN {
  for (i = 0; i < 2000; ++i) {
    v = (i % 7 == 0) ? 10 : (i % 7 == 1) ? 13 : (i % 7 == 2) ? 26 : 25 + i % 500
    printf "R%05d,%d,%02d,%d\n", (i * 7919) % 100000, v, 80 + i % 20, 1 + i % 12
  }
}' > "$work/input/robin.csv"
awk 'BEGIN { for (i = 0; i < 700; ++i) printf "P%07d,%d,%02d,%d\n", i * 31, 50 + i, 70 + i % 30, 12 - i % 12 }' \
  > "$work/input/pellin.csv"
printf 'S1,100,90,5\nS2,50,91,10\nS3,26,92,12\n' > "$work/input/sort.csv"
{
  echo "#bptool-dump 1 dup"
  for p in 10 13 26 2570 3338 6666 658714 1707274 10 26; do
    printf '%s\tk\\x0a%s\\x0d\\x1a\n' "$p" "$p"
  done
  printf '26\t\\x1a\n13\t\\x0d\n10\t\\x0a\n'
} > "$work/input/keys.dump"

# run_in DIR SYSTEM PROGRAM ARGS...: the program of that system, in DIR,
# its exit status noted in DIR/status.  With LIMIT set, writes past LIMIT
# bytes of a file fail as on a full disk (wine's writes are its own).
run_in() {
  local dir=$1 system=$2 prog=$3 rc=0 cmd
  shift 3
  if [ "$system" = linux ]; then
    cmd=("$linux_build/$prog")
  else
    cmd=("$wine" "$windows_build/$prog.exe")
  fi
  if [ -n "${LIMIT:-}" ]; then
    cmd=(prlimit --fsize="$LIMIT:$LIMIT" "${cmd[@]}")
  fi
  (cd "$dir" && trap '' XFSZ && "${cmd[@]}" "$@") || rc=$?
  echo "$(basename "$prog") $* -> $rc" >> "$dir/status"
}

# follow_advice DIR SYSTEM FILE: runs in DIR each command FILE prints (its
# lines indented by four blanks), and the commands each of them prints
# before the next.  A ren or mv -n whose new name is there by then refuses
# (mv -n says nothing); that is what keeps the recovered index.
follow_advice() {
  local dir=$1 system=$2 file=$3 n=0 line out
  while IFS= read -r line; do
    n=$((n + 1))
    out=$file.$n
    if [ "$system" = linux ]; then
      (cd "$dir" && PATH=$linux_build/tools/bptool:$PATH sh -c "$line") > "$out" 2>&1 || true
    else
      printf '@%s\r\n' "$line" > "$dir/step.bat"
      (cd "$dir" && WINEPATH=$("$wine" winepath -w "$windows_build/tools/bptool" 2>/dev/null | tr -d '\r') \
        "$wine" cmd /c step.bat) > "$out" 2>&1 || true
      rm -f "$dir/step.bat"
    fi
    follow_advice "$dir" "$system" "$out"
  done < <(tr -d '\r' < "$file" | sed -n 's/^    //p')
}

scenario() {
  local system=$1 d=$work/$1
  mkdir -p "$d"
  run_in "$d" "$system" tools/mkbonds/mkbonds v7 ROBIN < "$work/input/robin.csv" > /dev/null
  run_in "$d" "$system" tools/mkbonds/mkbonds v5 < "$work/input/pellin.csv" > /dev/null
  run_in "$d" "$system" conv7/conv7 -o robin.asc ROBIN > /dev/null
  run_in "$d" "$system" conv5/conv5 --batch -o pellin.asc > /dev/null
  run_in "$d" "$system" conv7/conv7 ROBIN > /dev/null
  run_in "$d" "$system" conv7/conv7 -o - ROBIN > "$d/robin-stdout.asc" 2> /dev/null
  run_in "$d" "$system" tools/bptool/bptool load keys.idx < "$work/input/keys.dump"
  run_in "$d" "$system" tools/bptool/bptool dump keys.idx > "$d/keys.out"
  run_in "$d" "$system" tools/bptool/bptool check keys.idx > "$d/keys.check"
  run_in "$d" "$system" tools/bptool/bptool dump ROBIN.idx > "$d/robin.dump"
  run_in "$d" "$system" tools/bptool/bptool load again.idx < "$d/robin.dump"
  run_in "$d" "$system" tools/bptool/bptool check again.idx > "$d/again.check"
  run_in "$d" "$system" tools/bptool/bptool check ROBIN.idx > "$d/robin.check"

  # SORT typed as "sort", in a folder of its own: its scratch sort.dat is
  # the account's SORT.dat.  Linux folders tell case apart; links give the
  # names a case-blind folder would.
  local s=$d/sortcase
  mkdir "$s"
  # mkbonds makes no account of a scratch name; an old disk may hold one.
  run_in "$s" "$system" tools/mkbonds/mkbonds v7 SORTACCT < "$work/input/sort.csv" > /dev/null
  mv "$s/SORTACCT.dat" "$s/SORT.dat"
  mv "$s/SORTACCT.idx" "$s/SORT.idx"
  cp "$s/SORT.dat" "$work/$system-SORT.dat"
  cp "$s/SORT.idx" "$work/$system-SORT.idx"
  if [ "$system" = linux ]; then
    ln "$s/SORT.dat" "$s/sort.dat"
    ln "$s/SORT.idx" "$s/sort.idx"
  fi
  run_in "$s" "$system" conv7/conv7 -o sort.asc sort > /dev/null 2> "$work/$system-sort.err"
  if [ "$system" = linux ]; then
    rm "$s/sort.dat" "$s/sort.idx"
  fi
  cmp "$s/SORT.dat" "$work/$system-SORT.dat"
  cmp "$s/SORT.idx" "$work/$system-SORT.idx"
  # Linux sees two names, Windows one name and a scratch file that is it.
  if [ "$system" = linux ]; then
    grep -q "SORT.dat and sort.dat: these names differ only in case" "$work/$system-sort.err"
  else
    grep -q "sort.dat: cannot create: it is one of the account's own files" "$work/$system-sort.err"
  fi
  tail -n 1 "$s/status" | grep -q -- '-> 1$' || { echo "$system: the SORT/sort run was not refused" >&2; exit 1; }

  # A damaged index: the advice is a command of the system's own shell,
  # the names quoted for it (an account name may hold cmd's & and POSIX
  # shells' alike).
  local r=$d/damaged
  mkdir "$r"
  run_in "$r" "$system" tools/mkbonds/mkbonds v7 'R&D' < "$work/input/sort.csv" > /dev/null
  head -c 1500 "$d/ROBIN.idx" > "$r/R&D.idx"
  run_in "$r" "$system" conv7/conv7 -o damaged.asc 'R&D' > /dev/null 2> "$work/$system-damaged.err"
  local -a lines
  # Each command on a line of its own, indented; on Windows bptool.exe
  # with the programs' folder when it is not on the PATH, and ren.
  if [ "$system" = linux ]; then
    lines=("    bptool recover R\\&D.idx -o R\\&D-recovered.idx --v7 --data R\\&D.dat" \
      "    mv -n R\\&D.idx R\\&D-damaged.idx" "    mv -n R\\&D-recovered.idx R\\&D.idx")
  else
    lines=('bptool.exe recover "R&D.idx" -o "R&D-recovered.idx" --v7 --data "R&D.dat"' \
      '    ren "R&D.idx" "R&D-damaged.idx"' '    ren "R&D-recovered.idx" "R&D.idx"')
  fi
  for advice in "${lines[@]}"; do
    tr -d '\r' < "$work/$system-damaged.err" | grep -qF -- "$advice" ||
      { echo "$system: the advice has no line $advice:" >&2; cat "$work/$system-damaged.err" >&2; exit 1; }
  done
  # The commands run as printed, in the system's shell (cmd reads each
  # from a batch file, as typed), each one's own commands before the next;
  # then the account converts whole.
  follow_advice "$r" "$system" "$work/$system-damaged.err"
  run_in "$r" "$system" conv7/conv7 -o again.asc 'R&D' > "$work/$system-again.out" 2>&1
  tail -n 1 "$r/status" | grep -q -- '-> 0$' && grep -q "3 bonds written to again.asc" "$work/$system-again.out" ||
    { echo "$system: after the advice's commands:" >&2; cat "$work/$system-again.out" >&2; exit 1; }

  # A full disk: the library's stop line, the old index and the old
  # convert.asc kept, no temporary left.
  local f=$d/full
  mkdir "$f"
  cp "$d/keys.idx" "$f/old.idx"
  cp "$d/ROBIN.dat" "$d/ROBIN.idx" "$f/"
  echo old > "$f/convert.asc"
  LIMIT=20000 run_in "$f" "$system" tools/bptool/bptool load --dup old.idx < "$d/robin.dump" 2> "$f/load.err"
  LIMIT=60000 run_in "$f" "$system" conv7/conv7 ROBIN > "$f/conv7.out" 2> "$f/conv7.err"
  cmp "$f/old.idx" "$d/keys.idx"
  [ "$(cat "$f/convert.asc")" = old ]
  # The stop line is the same (a message, with the system's line ends);
  # the system's words for the error are not.
  head -n 2 "$f/load.err" | tr -d '\r' > "$f/load.stop" && rm "$f/load.err"
  grep -q "cannot write" "$f/conv7.err" && rm "$f/conv7.err" "$f/conv7.out"
  rm -f "$f/sort.dat" "$f/sort.idx"  # the scratch as far as it got
}

scenario linux
scenario windows
# Every file, its name and its bytes, and every exit status.
diff -r "$work/linux" "$work/windows"
echo "same files: $(find "$work/linux" -type f | wc -l) files, byte for byte"
# The file calls of one conversion on each system, for the log.
"$(dirname "$0")/file_calls.sh" "$linux_build" "$windows_build"
