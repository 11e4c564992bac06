#!/usr/bin/env bash
# Builds the project and runs the test suite on a private virtual X display,
# never on the user's own, three times:
#   1. the whole suite on Mesa's llvmpipe driver;
#   2. the picture tests (CTest label "picture") again on softpipe;
#   3. the whole suite on llvmpipe again, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (in build-sanitize/).
# A driver that this machine lacks makes its tests report as skipped.  Exits
# non-zero if any run fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${program_packages[@]}" "${verify_packages[@]}" "${test_packages[@]}"
build_project -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=ON
sanitize_build_dir=$project_root/build-sanitize
build_dir=$sanitize_build_dir build_project -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=ON \
    -DREVERSE_BLEND_SANITIZE=ON

# Xvfb picks a free display number itself and writes it to the pipe.
exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
read -r -t 20 -u "$display_fd" display_number || { echo "Xvfb did not start" >&2; exit 1; }
export REVERSE_BLEND_TEST_DISPLAY=":$display_number"
echo "Testing on private display $REVERSE_BLEND_TEST_DISPLAY"

failed_runs=()
# run_suite NAME DRIVER BUILD_DIR [CTEST_ARGS...]
run_suite() {
    local name=$1 driver=$2 dir=$3
    shift 3
    echo
    echo "=== $name (GALLIUM_DRIVER=$driver) ==="
    (cd "$dir" && GALLIUM_DRIVER=$driver ctest --output-on-failure -j "$(nproc)" "$@") ||
        failed_runs+=("$name")
}

run_suite "whole suite on llvmpipe" llvmpipe "$build_dir"
run_suite "picture tests on softpipe" softpipe "$build_dir" -L picture
run_suite "whole suite under the sanitizers" llvmpipe "$sanitize_build_dir"

echo
if [ ${#failed_runs[@]} -ne 0 ]; then
    printf 'FAILED: %s\n' "${failed_runs[@]}" >&2
    exit 1
fi
echo "All three runs passed."
