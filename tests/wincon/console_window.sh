#!/usr/bin/env bash
# The Windows programs in a real console window: wine's, on a virtual X
# display, with keys typed into the window as a user types them.  After
# each step the window's cells are read back (console_host reads the
# active screen buffer through the console's own calls) and checked at
# their rows and columns, colours included, and a screenshot is kept:
#   the title screen (border, title, texts, the key prompt, the shadow),
#   the account window and its prompt after typing and editing the name,
#   each of these also cell for cell, colours and cursor included, as the
#   Linux program shows it in a terminal emulator (linux_screens),
#   the console's earlier contents back after the run, with the closing
#   text below them and convert.asc as the Linux conv7 writes it,
#   the screens whole in a larger window, Esc at the prompt ending it at once (the
#   key typed after it is no Alt chord), Ctrl-C at the title screen,
#   conv5's run, and the messages of a stop after the account prompt (a
#   damaged index, a missing .idx, a version-5 file, a wrong name) left on
#   the console, and an account's file dropped onto conv7.exe (its own
#   window, which waits for a key; the documents folder where the
#   account's cannot be written).
#   tests/wincon/console_window.sh LINUX_BUILD WINDOWS_BUILD
# Screenshots: WINDOWS_BUILD/console-window/screens/*.png.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
work=$windows_build/console-window
rm -rf "$work"
mkdir -p "$work/screens"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$windows_build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
host=$windows_build/tests/wincon/console_host.exe
failures=0
# wine's desktop process is started by the first program of a server's
# life, on that program's display: one left from the steps before (run
# without a display) would take the console windows away from this one.
# The server ends a few seconds after its last program.
"$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true

# A display of its own: Xvfb picks a free number and says which.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
ctl=
trap '[ -z "$ctl" ] || touch "$ctl/quit"; kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "error: Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
# é gets a key of its own before anything runs: left to xdotool, it is
# bound to a spare key for the one keystroke and unbound straight after,
# and a console slow to read the event (a loaded machine) then finds the
# key meaning nothing.  (-noreset above keeps the key when the last
# program leaves the display.)
# (Both readers take xmodmap's whole output: one that stops at its first
# match ends xmodmap with SIGPIPE, which pipefail takes for a failure.)
spare=$(xmodmap -pke | awk 'NF == 3 && $1 == "keycode" && $2 > 8 && !s { s = $2 } END { print s }')
[ -n "$spare" ] && xmodmap -e "keycode $spare = eacute Eacute"
xmodmap -pke | grep ' eacute ' >/dev/null || { echo "error: no key could be given to é" >&2; exit 1; }

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# cell_check SCREEN ROW COL ATTR TEXT: the window shows TEXT from (ROW,
# COL) (from 1), every cell in attribute ATTR (two hex digits, or - for
# any).  Prints what is there instead.
cell_check() {
  perl -CSA -e '
    my ($file, $row, $col, $attr, $text) = @ARGV;
    open(my $f, "<:encoding(UTF-8)", $file) or exit 1;
    chomp(my @l = <$f>);
    my $rows = (@l - 1) / 2;
    exit 1 if $row < 1 || $row > $rows;
    my $n = length $text;
    my $got = substr($l[$row], $col - 1, $n);
    my $attrs = substr($l[$rows + $row], 2 * ($col - 1), 2 * $n);
    exit 0 if $got eq $text && ($attr eq "-" || $attrs eq ($attr x $n));
    print "row $row col $col: \"$got\" in $attrs\n";
    exit 1;' "$@"
}

# same_rows BEFORE NOW N: rows 1 to N have the same cells and attributes.
same_rows() {
  perl -CSA -e '
    my ($a, $b, $n) = @ARGV;
    my @f;
    for my $file ($a, $b) {
      open(my $f, "<:encoding(UTF-8)", $file) or exit 1;
      chomp(my @l = <$f>);
      push @f, \@l;
    }
    my ($x, $y) = @f;
    my $rows = (@$x - 1) / 2;
    exit 1 if (@$y - 1) / 2 != $rows;
    for my $r (1 .. $n) {
      next if $x->[$r] eq $y->[$r] && $x->[$rows + $r] eq $y->[$rows + $r];
      print "row $r: \"$y->[$r]\" in $y->[$rows + $r]\n";
      exit 1;
    }' "$@"
}

fail() {
  echo "FAIL: $run: $*"
  failures=$((failures + 1))
}

# start NAME DIR PROGRAM ARGS...: PROGRAM in a console window of its own,
# run in DIR under console_host.
start() {
  run=$1
  dir=$2
  shift 2
  ctl=$dir/ctl-$run
  rm -rf "$ctl"
  mkdir -p "$ctl"
  local args=() a
  for a in "$@"; do args+=("$a"); done
  args[0]=$(windows_path "${args[0]}")
  (cd "$dir" && exec "$wine" wineconsole "$(windows_path "$host")" "$(windows_path "$ctl")" "${args[@]}") \
    >"$work/$run.wine.log" 2>&1 &
  console=$!
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --class conhost.exe 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { fail "no console window"; return 1; }
  timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# expect ROW COL ATTR TEXT: waits (at most 30 s) until the window shows it.
expect() {
  local why=
  for _ in $(seq 300); do
    if [ -f "$ctl/screen.txt" ] && why=$(cell_check "$ctl/screen.txt" "$@"); then return 0; fi
    sleep 0.1
  done
  fail "expected \"$4\" at row $1 col $2 (attribute $3); ${why:-no window text}"
}

# absent TEXT: the window shows TEXT nowhere.
absent() {
  if grep -qF -- "$1" "$ctl/screen.txt"; then fail "still shows \"$1\""; fi
}

expect_cursor() {
  local want="cursor $1 $2 $3"
  for _ in $(seq 100); do
    [ "$(head -1 "$ctl/screen.txt" 2>/dev/null)" = "$want" ] && return 0
    sleep 0.1
  done
  fail "expected \"$want\", got \"$(head -1 "$ctl/screen.txt")\""
}

# like_linux NAME: the window as linux_screens found the Linux program's
# screen at the same step, every cell, its colours and the cursor.
like_linux() {
  for _ in $(seq 100); do
    cmp -s "$ctl/screen.txt" "$work/linux-screens/$1.txt" && break
    sleep 0.1
  done
  cp "$ctl/screen.txt" "$work/screens/$1.txt"
  cmp -s "$work/screens/$1.txt" "$work/linux-screens/$1.txt" ||
    fail "$1 differs from the Linux screen: $(diff "$work/linux-screens/$1.txt" "$work/screens/$1.txt" | head -5)"
}

shot() {
  xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$work/screens/$1.png" ||
    fail "no screenshot $1"
}

keys() { xdotool key --delay 60 "$@"; }
# xdotool reads the text in the locale's encoding: UTF-8, as this file is.
type_text() { LC_ALL=C.UTF-8 xdotool type --delay 60 "$1"; }

# ended STATUS...: the program ended (at most 30 s) with one of them.
ended() {
  local got=
  for _ in $(seq 300); do
    [ -s "$ctl/status" ] && break
    sleep 0.1
  done
  got=$(tr -d '\r\n' 2>/dev/null <"$ctl/status" || true)
  local s
  for s in "$@"; do [ "$got" = "$s" ] && return 0; done
  fail "exit status \"$got\", expected $*"
}

# The console's contents from before the run back, the three lines
# console_host wrote in the console's own colours, and nothing of the
# screens left.
earlier_contents_back() {
  local why=
  for _ in $(seq 300); do
    why=$(same_rows "$ctl/before.txt" "$ctl/screen.txt" 3) && break
    sleep 0.1
  done
  [ -z "$why" ] || fail "the earlier contents are not back: $why"
  expect 3 1 "$(console_attr)" "C:\\bonds> earlier output, line 3"
  absent "═"
  absent "press any key"
}

# The attribute the console writes text in, as found before the run.
console_attr() { sed -n "$(( ($(wc -l <"$ctl/before.txt") - 1) / 2 + 2 ))p" "$ctl/before.txt" | cut -c1-2; }

finish() {
  touch "$ctl/quit"
  wait "$console" 2>/dev/null || true
  cp "$ctl/screen.txt" "$work/$run.screen.txt" 2>/dev/null || true
}

# The title screen both programs show first: the window from row TOP in
# ATTR, with TITLE centred on its third line.
title_screen() {
  local top=$1 attr=$2 title=$3
  local left=$(((38 - ${#title}) / 2))
  local centred
  centred=$(printf "%${left}s%s%$((38 - left - ${#title}))s" "" "$title" "")
  expect "$top" 20 13 "╔══════════════════════════════════════╗"
  expect $((top + 1)) 20 13 "║"
  expect $((top + 1)) 59 13 "║"
  expect $((top + 20)) 20 13 "╚══════════════════════════════════════╝"
  expect $((top + 3)) 21 "$attr" "$centred"
  expect $((top + 10)) 21 "$attr" " Conversion utility for bond records "
  expect 25 61 70 "press any key ..."
  expect 1 1 70 "                   "
  expect $((top + 1)) 60 00 "  "  # the shadow
  expect $((top + 21)) 22 00 "                                        "
  expect_cursor $((top + 1)) 21 hidden
}

account="$work/account"
mkdir -p "$account"
printf 'R1001,100,90,5\nR1002,50,91,10\nR1003,1000,99,12\n' |
  (cd "$account" && "$linux_build/tools/mkbonds/mkbonds" v7 ROBIN >/dev/null)
printf 'P1,100,80,1\nP2,25,85,7\n' | (cd "$account" && "$linux_build/tools/mkbonds/mkbonds" v5 >/dev/null)
mkdir -p "$work/linux"
cp "$account"/* "$work/linux/"
(cd "$work/linux" && "$linux_build/conv7/conv7" ROBIN >/dev/null 2>&1)
mkdir -p "$work/linux-screens"
[ -x "$linux_build/tests/wincon/linux_screens" ] ||
  { echo "error: $linux_build has no tests/wincon/linux_screens (configure it with -DBONDCONV_TESTS=ON)" >&2; exit 1; }
"$linux_build/tests/wincon/linux_screens" "$linux_build/conv7/conv7" "$linux_build/conv5/conv5" \
  "$account" "$work/linux-screens"

# conv7 from the title screen to the closing text.
run_dir=$work/conv7
cp -r "$account" "$run_dir"
if start conv7 "$run_dir" "$windows_build/conv7/conv7.exe"; then
  title_screen 2 1e "Norvane Conversion Utility"
  shot conv7-title
  like_linux conv7-title
  keys space
  expect 5 15 13 "╔"
  expect 5 34 1e " Enter Accounts "
  expect 5 69 13 "╗"
  expect 17 15 13 "╚"
  expect 7 17 1e "Enter Account you wish to convert(ex Robin)"
  expect 8 17 1e "to version 8: "
  expect 13 17 1e "can be up to 8 characters.  Enter BONDS if you wish"
  expect 25 61 70 "                 "  # the key prompt taken away
  expect_cursor 8 31 shown
  shot conv7-account
  like_linux conv7-account
  # Typed with a slip, then mended with the field's own keys.
  type_text "obxn"
  keys BackSpace BackSpace
  type_text "in"
  keys Home
  type_text "r"
  expect 8 31 1e "robin    "
  expect_cursor 8 32 shown
  keys End
  expect_cursor 8 36 shown
  shot conv7-prompt
  like_linux conv7-prompt
  keys Return
  ended 0
  earlier_contents_back
  expect 4 1 "$(console_attr)" "The convert.asc file has now been created."
  expect 9 1 - "can be renamed in NORVANE Version 8."
  shot conv7-closing
  cmp -s "$run_dir/convert.asc" "$work/linux/convert.asc" ||
    fail "convert.asc differs from the Linux conv7's"
  finish
fi

# Esc gives up at once: the x typed straight after it is no Alt-x.
run_dir=$work/conv7-esc
cp -r "$account" "$run_dir"
if start conv7-esc "$run_dir" "$windows_build/conv7/conv7.exe"; then
  expect 25 61 70 "press any key ..."
  keys Return
  expect 5 34 1e " Enter Accounts "
  type_text "robé"  # a character of code page 437 beyond ASCII, and back
  expect 8 31 1e "robé"
  # The window made larger (100 x 30 cells): the screens stay whole, the
  # typed name and the cursor with them, and the new cells are the grey
  # desk's to the window's edge (the console itself blanks them black).
  xdotool windowsize "$window" 800 480
  expect 30 100 70 " "
  expect 5 34 1e " Enter Accounts "
  expect 8 31 1e "robé"
  expect 25 1 70 "          "
  expect 26 1 70 "          "
  expect 8 81 70 "          "
  expect 1 81 70 "                    "
  expect_cursor 8 35 shown
  shot conv7-resized
  xdotool key --delay 1 Escape x  # both within the wait for a sequence's rest
  ended 1
  earlier_contents_back
  shot conv7-esc
  [ ! -e "$run_dir/convert.asc" ] || fail "convert.asc made after Esc"
  finish
fi

# Ctrl-C at the title screen ends the program by the console's control
# event, the console put back first.  Windows gives STATUS_CONTROL_C_EXIT;
# wine's default handler ends the process with 0.
run_dir=$work/conv7-ctrl-c
cp -r "$account" "$run_dir"
if start conv7-ctrl-c "$run_dir" "$windows_build/conv7/conv7.exe"; then
  expect 25 61 70 "press any key ..."
  keys ctrl+c
  ended 3221225786 0
  earlier_contents_back
  shot conv7-ctrl-c
  finish
fi

# conv5 asks nothing: its title screen, then the run.
run_dir=$work/conv5
cp -r "$account" "$run_dir"
if start conv5 "$run_dir" "$windows_build/conv5/conv5.exe"; then
  title_screen 3 1f "Pellin Conversion Utility"
  shot conv5-title
  like_linux conv5-title
  keys space
  ended 0
  earlier_contents_back
  expect 4 1 "$(console_attr)" "The convert.asc file has now been created."
  shot conv5-closing
  [ -s "$run_dir/convert.asc" ] || fail "no convert.asc"
  finish
fi

# shows TEXT: the window shows TEXT somewhere (at most 30 s).
shows() {
  for _ in $(seq 300); do
    grep -qF -- "$1" "$ctl/screen.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "does not show \"$1\""
}

# stop_after_prompt NAME SETUP TYPED TEXT...: conv7 in a copy of the
# account changed by SETUP (run there), TYPED at the prompt with Enter;
# the program stops with status 1, and once its screens are gone the
# console shows what it showed before and each TEXT (the stop's lines,
# written while the screens were shown).  A name that opens nothing gets
# the old words under the prompt first and a key.
stop_after_prompt() {
  local name=$1 setup=$2 typed=$3 t
  shift 3
  run_dir=$work/$name
  cp -r "$account" "$run_dir"
  (cd "$run_dir" && eval "$setup")
  if start "$name" "$run_dir" "$windows_build/conv7/conv7.exe"; then
    expect 25 61 70 "press any key ..."
    keys Return
    expect 5 34 1e " Enter Accounts "
    type_text "$typed"
    keys Return
    if [ "$name" = stop-wrong-name ]; then
      shows "Unable to open up this file."
      keys space
    fi
    ended 1
    earlier_contents_back
    for t in "$@"; do shows "$t"; done
    shot "$name"
    finish
  fi
}

mkdir -p "$work/big"
awk 'BEGIN { for (i = 0; i < 300; ++i) printf "R%05d,100,90,5\n", i }' |
  (cd "$work/big" && "$linux_build/tools/mkbonds/mkbonds" v7 ROBIN >/dev/null)
stop_after_prompt stop-damaged-index 'cp "$work/big/ROBIN.dat" . && head -c 1500 "$work/big/ROBIN.idx" >ROBIN.idx' robin \
  "ERROR WHILE READING FILE - Record Number 2054" "conv7: ROBIN.idx: cannot read the index at byte position"
stop_after_prompt stop-missing-index "rm ROBIN.idx" robin \
  "ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0" \
  "conv7: ROBIN.idx: cannot open the index: No such file or directory;"
stop_after_prompt stop-version-5 "cp pellin.dat ROBIN.dat && cp pellin.idx ROBIN.idx" robin \
  "conv7: ROBIN.dat looks like a version-5 file: conv5 converts only pellin.dat"
stop_after_prompt stop-wrong-name "" nobody \
  "conv7: NOBODY.dat: No such file or directory; accounts in this folder:"

# A console window of the program's own, as Explorer starts it when an
# account's .dat file is dropped onto conv7.exe (the path its argument,
# the folder Explorer's choice): no console_host shares it, so its cells
# are seen in screenshots only.  The account is converted into its own
# folder, or, where that cannot be written, into the user's documents; the
# window stays until a key is pressed.
#   dropped NAME ACCOUNT_DIR RESULT: RESULT the convert.asc expected.
dropped() {
  local name=$1 dir=$2 result=$3 here=$work/$1-explorer
  run=$name
  mkdir -p "$here"
  rm -f "$result"
  (cd "$here" && exec "$wine" wineconsole "$(windows_path "$windows_build/conv7/conv7.exe")" \
     "$(windows_path "$dir/ROBIN.dat")") >"$work/$name.wine.log" 2>&1 &
  console=$!
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --class conhost.exe 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { fail "no console window"; return; }
  for _ in $(seq 300); do [ -s "$result" ] && break; sleep 0.1; done
  cmp -s "$result" "$work/linux/convert.asc" || fail "$result is not the Linux conv7's convert.asc"
  sleep 2  # the program's end: the window must still be there
  kill -0 "$console" 2>/dev/null && xdotool search --onlyvisible --class conhost.exe >/dev/null 2>&1 ||
    fail "the window closed before a key was pressed"
  shot "$name"
  timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
  keys space
  for _ in $(seq 300); do kill -0 "$console" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$console" 2>/dev/null; then
    fail "the window stayed after a key"
    kill "$console" 2>/dev/null || true
  fi
  wait "$console" 2>/dev/null || true
}

drop_dir="$work/My Bonds/old files"
mkdir -p "$drop_dir"
cp "$account/ROBIN.dat" "$account/ROBIN.idx" "$drop_dir/"
dropped dropped "$drop_dir" "$drop_dir/convert.asc"
# A folder that cannot be written (a bind mount made read-only; skipped
# where none can be made): the result goes to the documents folder.
documents="$WINEPREFIX/drive_c/users/$(id -un)/Documents"
# wine links it to the Unix home; the prefix is this build's, so it gets a
# folder of its own.
if [ -L "$documents" ]; then rm "$documents" && mkdir "$documents"; fi
if mount --bind "$drop_dir" "$drop_dir" 2>/dev/null && mount -o remount,bind,ro "$drop_dir" "$drop_dir" 2>/dev/null; then
  dropped dropped-read-only "$drop_dir" "$documents/convert.asc"
  umount "$drop_dir"
else
  umount "$drop_dir" 2>/dev/null || true
  echo "console window: no read-only mount can be made here; the documents folder not checked"
fi
rm -f "$documents/convert.asc"

if [ "$failures" -ne 0 ]; then
  echo "console window: $failures failures (window texts in $work/*.screen.txt)"
  exit 1
fi
echo "console window: title, account prompt, Esc, Ctrl-C, closing text, stop messages and earlier contents as expected; screenshots in $work/screens"
