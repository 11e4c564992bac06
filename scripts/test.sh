#!/usr/bin/env bash
# Builds the project and runs the whole test suite on a private virtual X
# display, never on the user's own.  Exits with CTest's status.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${program_packages[@]}" "${verify_packages[@]}" "${test_packages[@]}"
build_project -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=ON

# Xvfb picks a free display number itself and writes it to the pipe.
exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
read -r -t 20 -u "$display_fd" display_number || { echo "Xvfb did not start" >&2; exit 1; }
export REVERSE_BLEND_TEST_DISPLAY=":$display_number"
echo "Testing on private display $REVERSE_BLEND_TEST_DISPLAY"

status=0
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)") || status=$?
exit "$status"
