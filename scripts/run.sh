#!/usr/bin/env bash
# Builds the reverse subtractive blending test into build/ and opens its
# window on this display.  Arguments are passed to the program (and so to
# GLUT, e.g. -display NAME); -h or --help prints this.
#
# With no display it judges the picture instead: reverse-blend-check runs the
# program on a private Xvfb, prints its report and verdict, and writes the
# captured frame to build/reverse-blend.png (and, when pixels are wrong,
# build/reverse-blend-diff.png).  Exits with the check's status.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
# The program's own arguments are GLUT's, which has no --help.
case ${1:-} in -h|--help) script_help "$0"; exit 0 ;; esac

build_dir=$run_build_dir
if [ -z "${DISPLAY:-}" ]; then
    ensure_packages "${program_packages[@]}" "${verify_packages[@]}"
    build_project "$build_dir" -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=OFF
    echo "No X display (DISPLAY is not set), so no window to show: judging the picture instead."
    # A diff left by an earlier run would speak of another picture.
    rm -f "$build_dir/reverse-blend-diff.png"
    # Run, not exec'd: this shell holds the build tree until the check ends,
    # and the check's own children never do.
    status=0
    without_build_lock "$build_dir/reverse-blend-check" --png "$build_dir/reverse-blend.png" \
        --diff "$build_dir/reverse-blend-diff.png" -- "$@" || status=$?
    exit $status
fi

ensure_packages "${program_packages[@]}"
# The program alone on a new tree; a tree that a headless run has given the
# check keeps it (and stays up to date) rather than being reconfigured.
first_configure=()
[ -f "$build_dir/CMakeCache.txt" ] || first_configure=(-DREVERSE_BLEND_CHECK=OFF)
build_project "$build_dir" -DREVERSE_BLEND_TESTS=OFF "${first_configure[@]}"
status=0
without_build_lock "$build_dir/reverse-blend" "$@" || status=$?
exit $status
