#!/bin/sh
# Shows that two builds of the index library make the same block transfers
# at the same moments and leave the same files: every benchmark workload
# (btree_bench --transfer_trace: counts, the digest of their order, the
# digest of the file left) and the model test (its recorded properties)
# are run on both and compared line by line.  Silent and status 0 when
# they agree.
#
#   bench/compare_transfers.sh OLD_BUILD_DIR NEW_BUILD_DIR
set -eu
old=$1 new=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/transfers.XXXXXX")
trap 'rm -rf "$work"' EXIT
for side in old new; do
  eval dir=\$$side
  "$dir/bench/btree_bench" --transfer_trace > "$work/$side.trace"
  "$dir/tests/btree/btree_tests" --gtest_filter='ModelTest.*' --gtest_output="xml:$work/$side.xml" > /dev/null
  grep -o 'name="\(transfers\|files\)" value="[^"]*"' "$work/$side.xml" > "$work/$side.model"
done
diff "$work/old.trace" "$work/new.trace"
diff "$work/old.model" "$work/new.model"
