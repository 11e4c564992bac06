#!/usr/bin/env bash
# A script's --help: exit status 0 and, on standard output, the comment at the
# top of the script (its first line at least), before the script does
# anything else; and, for a script that takes no such option, an unknown one
# refused with exit status 2 before anything runs (run.sh hands its
# arguments to the program instead).
#
#   script_help_test.sh SCRIPT
set -uo pipefail
script=$1
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

first_line=$(sed -n '2s/^# \{0,1\}//p' "$script")
output=$(timeout 20 bash "$script" --help 2>&1)
status=$?
[ $status -eq 0 ] || fail "$script --help exits 0, not $status: $output"
[ "$(head -n 1 <<<"$output")" = "$first_line" ] ||
    fail "$script --help begins with its own first line '$first_line': $(head -n 3 <<<"$output")"
[ "$(wc -l <<<"$output")" -ge 3 ] || fail "$script --help says more than a line: $output"

if [ "$(basename "$script")" != run.sh ]; then
    output=$(timeout 20 bash "$script" --no-such-option 2>&1)
    status=$?
    [ $status -eq 2 ] || fail "$script --no-such-option exits 2, not $status: $output"
    grep -q -- "--no-such-option" <<<"$output" || fail "$script names the option it refuses: $output"
fi
[ $failures -eq 0 ] && echo "every check held"
exit $((failures > 0))
