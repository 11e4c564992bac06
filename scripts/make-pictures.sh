#!/usr/bin/env bash
# Makes the pictures of the documentation in doc/images/, all at twice their
# size with the pixels kept sharp, none drawn by hand:
#   - the oracle's pictures listed in doc/images/oracle-pictures.txt (the
#     program's frame with reverse subtraction, and its additive fallback),
#     by oracle-picture;
#   - one FAIL's captured frame and its --diff image, from a real run of
#     reverse-blend-check on Mesa's llvmpipe, headless, with the fault
#     fixture (tests/driver_fixture) preloaded to ignore the blend equation.
# Installs what it needs through apt-get and builds into build-pictures/.
# The test DocPictures fails when a committed oracle picture is no longer the
# oracle's; the captured frames depend on the driver and are not compared.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
only_help_argument "$0" "$@"

build_dir=$pictures_build_dir
images=$project_root/doc/images
scale=2

# The fixture is built with the tests.
ensure_packages "${program_packages[@]}" "${verify_packages[@]}" "${test_packages[@]}"
lock_build_tree "$build_dir"
cmake -S "$project_root" -B "$build_dir" -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=ON
cmake --build "$build_dir" -j "$(nproc)" --target reverse-blend-check oracle-picture driver_fixture
tool=$build_dir/tools/oracle-picture/oracle-picture

while read -r -a words; do
    [ ${#words[@]} -eq 0 ] || [[ ${words[0]} == \#* ]] && continue
    "$tool" "${words[@]:1}" "$images/${words[0]}"
    echo "Made doc/images/${words[0]}"
done <"$images/oracle-pictures.txt"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/make-pictures-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
without_build_lock env -u DISPLAY GALLIUM_DRIVER=llvmpipe \
    LD_PRELOAD="$build_dir/tests/libdriver_fixture.so" DRIVER_FIXTURE_EQUATION=ignore \
    "$build_dir/reverse-blend-check" --png "$scratch/frame.png" --diff "$scratch/diff.png" \
    >"$scratch/check.txt" || status=$?
cat "$scratch/check.txt"
if [ $status -ne 1 ]; then
    echo "The check with the equation ignored ended with status $status, not 1 (FAIL):" \
         "no FAIL to show." >&2
    exit 1
fi
"$tool" --from "$scratch/frame.png" --scale $scale "$images/fail-frame.png"
"$tool" --from "$scratch/diff.png" --scale $scale "$images/fail-diff.png"
echo "Made doc/images/fail-frame.png and doc/images/fail-diff.png"
