#!/usr/bin/env bash
# An account in a folder that cannot be written (old media, a folder the
# user may only read): the Windows programs find it by trying, as the
# Linux ones do, and say the same words with the same way out (-o FILE,
# --scratch DIR); with -o they convert, the folder left as it was.  The
# folder is made read-only by a bind mount (a permission would not stop
# root); where no mount can be made the check says so and passes.
#   tests/cross/unwritable_folder.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
work=$windows_build/unwritable-folder
ro=$work/ro
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$windows_build/wineprefix WINEDEBUG=-all
umount "$ro" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$ro" "$work/out" "$work/scratch"
printf 'R1,100,90,5\nR2,50,91,10\n' | (cd "$ro" && "$linux_build/tools/mkbonds/mkbonds" v7 ROBIN >/dev/null)
printf 'P1,100,80,1\n' | (cd "$ro" && "$linux_build/tools/mkbonds/mkbonds" v5 >/dev/null)
before=$(cd "$ro" && ls -a | sha256sum; cat ./* | sha256sum)
if ! { mount --bind "$ro" "$ro" && mount -o remount,bind,ro "$ro" "$ro"; } 2>/dev/null; then
  umount "$ro" 2>/dev/null || true
  echo "unwritable folder: no read-only mount can be made here; not checked"
  exit 0
fi
trap 'umount "$ro" 2>/dev/null || true' EXIT

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run SYSTEM NAME PROGRAM ARGS...: the program of that system in the
# folder; its standard error, with the folder's names in the Linux form
# and the system's word for the refusal taken out, goes to NAME.SYSTEM.
# Arguments naming out/ and scratch/ are given in the system's form.
run() {
  local system=$1 name=$2 prog=$3 rc=0 a
  shift 3
  local args=()
  for a in "$@"; do
    case $a in
      @out/*) a=$work/out/$system-${a#@out/} ;;
      @scratch) a=$work/scratch ;;
    esac
    [ "$system" = windows ] && [[ $a == /* ]] && a=$(windows_path "$a")
    args+=("$a")
  done
  local cmd=("$linux_build/$prog")
  [ "$system" = windows ] && cmd=("$wine" "$windows_build/$prog.exe")
  (cd "$ro" && "${cmd[@]}" "${args[@]}") >"$work/$name.$system.out" 2>"$work/$name.$system.raw" || rc=$?
  echo "$rc" >>"$work/$name.$system.raw"
  # Z:\a\b and /a/b alike; "(Permission denied)" is wine's word for a
  # read-only file system, as it is Windows' for a folder one may not write.
  tr -d '\r' <"$work/$name.$system.raw" |
    sed -e 's|Z:\\|/|g' -e 's|\\|/|g' -e 's/(Read-only file system)/(REFUSED)/; s/(Permission denied)/(REFUSED)/' \
        -e 's|(else they go to [^)]*)|(else they go to TEMP)|' -e "s|$work/out/$system-|OUT/|g" >"$work/$name.$system"
}

both() {
  local name=$1
  shift
  run linux "$name" "$@"
  run windows "$name" "$@"
  cmp -s "$work/$name.linux" "$work/$name.windows" ||
    fail "$name: the Windows program's words differ: $(diff "$work/$name.linux" "$work/$name.windows" | head -6)"
}

both conv7 conv7/conv7 ROBIN
both conv5 conv5/conv5 --batch
both conv7-o conv7/conv7 -o @out/r.asc ROBIN
both conv5-o conv5/conv5 --batch --scratch @scratch -o @out/p.asc
grep -q "this folder cannot be written (REFUSED); nothing was done: give -o FILE for the result elsewhere" \
  "$work/conv7.windows" || fail "conv7 without -o: $(cat "$work/conv7.windows")"
for result in r.asc p.asc; do
  cmp -s "$work/out/linux-$result" "$work/out/windows-$result" || fail "$result differs between the systems"
done
[ "$(tail -1 "$work/conv7-o.windows")" = 0 ] || fail "conv7 -o did not convert: $(cat "$work/conv7-o.windows")"
[ -z "$(ls -A "$work/scratch")" ] || fail "scratch files left in --scratch DIR: $(ls -A "$work/scratch")"
umount "$ro"
trap - EXIT
[ "$(cd "$ro" && ls -a | sha256sum; cat ./* | sha256sum)" = "$before" ] || fail "the folder changed"
[ "$failures" -eq 0 ] || exit 1
echo "unwritable folder: the same words and way out on both systems, the result converted with -o"
