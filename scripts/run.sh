#!/usr/bin/env bash
# Builds the reverse subtractive blending test and opens its window on this
# display.  Arguments are passed to the program (and so to GLUT, e.g.
# -display NAME).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${program_packages[@]}"
build_project -DREVERSE_BLEND_TESTS=OFF

if [ -z "${DISPLAY:-}" ]; then
    echo "No X display: DISPLAY is not set. Run this from a desktop session." >&2
    exit 2
fi
exec "$build_dir/reverse-blend" "$@"
