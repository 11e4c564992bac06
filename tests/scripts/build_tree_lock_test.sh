#!/usr/bin/env bash
# Two runs of the scripts in one checkout take turns on a build tree: the
# lock of scripts/lib.sh (lock_build_tree, taken by build_project) is held
# by one shell at a time, for as long as it runs, and what a run leaves
# running (without_build_lock) does not keep it.
#
# Each case runs shells that source lib.sh against a build tree of its own
# and log when they hold it; on failure it says which case, what was
# expected and the log.  Usage: build_tree_lock_test.sh PATH/TO/scripts/lib.sh
set -u
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $1"
    echo "  expected: $2"
    echo "  log:"
    sed 's/^/    /' "$3"
    failures=$((failures + 1))
}

# A run that holds the tree for a while, logging its start and end.
hold_tree() {
    local tree=$1 name=$2 log=$3
    bash -c 'source "$1"; lock_build_tree "$2" >>"$4.said"; echo "start $3" >>"$4"
             sleep 1; echo "end $3" >>"$4"' _ "$lib" "$tree" "$name" "$log"
}

# Case 1: two runs at once on one tree, one after the other (in either
# order: which starts first is the machine's business).
tree=$work/one/build log=$work/one.log
mkdir -p "$work/one"
hold_tree "$tree" a "$log" &
sleep 0.1
hold_tree "$tree" b "$log" &
wait
order=$(tr '\n' ' ' <"$log")
if [ "$order" != "start a end a start b end b " ] && [ "$order" != "start b end b start a end a " ]; then
    fail "two runs on one tree" "start a end a start b end b, or b first" "$log"
elif ! grep -q "Waiting for another run of the scripts to be done with $tree" "$log.said"; then
    fail "the waiting run says why" "a line: Waiting for another run ..." "$log.said"
fi

# Case 2: runs on two trees need not wait for each other.
log=$work/two.log
hold_tree "$work/two-a/build" a "$log" &
sleep 0.1
hold_tree "$work/two-b/build" b "$log" &
wait
if [ "$(head -n 2 "$log" | cut -d' ' -f1 | tr '\n' ' ')" != "start start " ]; then
    fail "two runs on two trees" "both started before either ended" "$log"
fi

# Case 3: a process the run left behind does not hold the tree.
tree=$work/three/build log=$work/three.log
bash -c 'source "$1"; lock_build_tree "$2"; without_build_lock exec sleep 5 &
         echo "left sleep $!" >>"$3"' _ "$lib" "$tree" "$log"
if ! bash -c 'exec 9>"$1/.lock"; flock -n 9' _ "$tree"; then
    echo "held after the run ended" >>"$log"
    fail "a left process" "the tree free once the run ended" "$log"
fi
kill "$(sed -n 's/^left sleep //p' "$log")" 2>/dev/null

# Case 4: a run takes its own tree's lock again without waiting for itself.
log=$work/four.log
if ! timeout 5 bash -c 'source "$1"; lock_build_tree "$2"; lock_build_tree "$2"; echo again' \
    _ "$lib" "$work/four/build" >"$log" 2>&1; then
    fail "the same run again" "no wait on its own lock" "$log"
fi

[ $failures -eq 0 ] && echo "All cases passed."
exit $((failures != 0))
