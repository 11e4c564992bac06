#!/usr/bin/env bash
# Builds the project and runs the test suites on a private virtual X display,
# never on the user's own.
#
#   scripts/test.sh [SUITE...]   the named suites, or all of them in order
#   scripts/test.sh --list       the suites and what each runs
#
# A driver that this machine lacks makes its tests report as skipped.  CTest's
# own output is shown as it comes; exits non-zero if any suite fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# The suites, in the order they run by default.  To add one, name it here,
# say in a line what it runs and write its function suite_NAME below: it
# installs and builds what it needs (build_test_tree, or a tree of its own
# named in lib.sh) and ends with the status of its CTest run (run_ctest), or
# returns 77 after saying why it cannot run here (it is then skipped).
suites=(llvmpipe softpipe sanitize virgl-gl virgl-gles package wayland windows desktop html ci)
declare -A suite_summary=(
    [llvmpipe]="the whole suite on Mesa's llvmpipe driver ($(basename "$test_build_dir")/), the wayland, windows, desktop, html and ci tests aside"
    [softpipe]="the picture and check tests (labels \"picture\", \"check\") on softpipe"
    [virgl-gl]="the picture and check tests (labels \"picture\", \"check\") on virgl, its vtest server on host GL"
    [virgl-gles]="the same on virgl with the vtest server on host GLES"
    [sanitize]="the whole suite on llvmpipe under AddressSanitizer and UBSan ($(basename "$sanitize_build_dir")/), the wayland, windows, desktop, html and ci tests aside"
    [package]="the install tree and the Debian package of scripts/package.sh (CTest label \"package\", $(basename "$package_build_dir")/)"
    [wayland]="the check under Weston and mutter, headless, through XWayland (CTest label \"wayland\")"
    [windows]="the Windows build of scripts/build-windows.sh under Wine (CTest label \"windows\")"
    [desktop]="the check on openbox, openbox with picom, i3 and herbstluftwm, each on an Xvfb of its own (CTest label \"desktop\")"
    [html]="the pages of --html and of scripts/drivers.sh in headless Chromium, through Selenium (CTest label \"html\")"
    [ci]="the GitLab CI template run through gitlab-ci-local with the shell executor (CTest label \"ci\")"
)

# build_test_tree DIR [CMAKE_ARGS...]: the test packages, then the project with
# its check and tests into DIR.
build_test_tree() {
    local dir=$1
    shift
    ensure_packages "${program_packages[@]}" "${verify_packages[@]}" "${test_packages[@]}"
    build_project "$dir" -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=ON "$@"
}

# run_ctest DRIVER DIR [CTEST_ARGS...]: CTest in DIR with GALLIUM_DRIVER=DRIVER.
run_ctest() {
    local driver=$1 dir=$2
    shift 2
    (cd "$dir" &&
        GALLIUM_DRIVER=$driver without_build_lock ctest --output-on-failure -j "$(nproc)" "$@")
}

# The wayland and desktop tests start compositors and window managers of
# their own, which only their suites install; the Windows build's tests are
# the windows suite's, the browser's the html suite's, gitlab-ci-local's the
# ci suite's.
suite_llvmpipe() {
    build_test_tree "$test_build_dir"
    run_ctest llvmpipe "$test_build_dir" -LE 'wayland|windows|desktop|html|ci'
}

suite_softpipe() {
    build_test_tree "$test_build_dir"
    run_ctest softpipe "$test_build_dir" -L 'picture|check'
}

# Mesa 22.3's virgl client, over vtest, shows no frame drawn after the
# window's size changed: the program redraws and swaps, the window stays
# black.  The tests that resize are left out of the virgl runs (each run says
# so); the drivers' table in doc/drivers.md shows the fault.
virgl_known_faults=(PictureTest.ResizedWindowShowsThePictureStretchedToFillIt
                    LargePrivateDisplayPictureTest.VeryLargeWindowStillMatchesTheOracle)

# run_virgl_suite [SERVER_ARGS...]: the picture and check tests on virgl
# (GALLIUM_DRIVER=virpipe), whose renderer is a vtest server started for
# this suite alone (see start_vtest_server in lib.sh).  Skipped (status 77)
# when the server cannot be had.
run_virgl_suite() {
    if ! (ensure_packages "${vtest_packages[@]}"); then
        echo "SKIPPED: virgl-server cannot be installed here"
        return 77
    fi
    build_test_tree "$test_build_dir"
    if ! start_vtest_server "$test_build_dir/virgl_test_server.log" "$@"; then
        echo "SKIPPED: $vtest_failure"
        return 77
    fi
    trap stop_vtest_server EXIT
    echo "Left out, a fault of the driver and not of the program: ${virgl_known_faults[*]}"
    echo "  (virgl over vtest presents nothing once the window is resized: it stays black)"
    local IFS='|'
    run_ctest virpipe "$test_build_dir" -L 'picture|check' -E "${virgl_known_faults[*]}"
}

suite_virgl-gl() {
    run_virgl_suite
}

# On a screen of 30 bits, virgl with its server on host GLES presents red and
# blue swapped, every frame (host GL does not).
virgl_gles_known_faults=(Screens/ScreenOfDepth.ASoundDriverPasses/depth_30)

suite_virgl-gles() {
    echo "Left out, a fault of the driver and not of the program: ${virgl_gles_known_faults[*]}"
    echo "  (virgl over a GLES host presents a 30-bit window with red and blue swapped)"
    virgl_known_faults+=("${virgl_gles_known_faults[@]}")
    run_virgl_suite --use-gles
}

# The benchmark is left out of this tree: its timings would mean nothing here.
suite_sanitize() {
    build_test_tree "$sanitize_build_dir" -DREVERSE_BLEND_SANITIZE=ON
    run_ctest llvmpipe "$sanitize_build_dir" -LE 'wayland|windows|desktop|html|ci'
}

# The package's tree is scripts/package.sh's; its tests unset DISPLAY and let
# the installed check start an Xvfb of its own.
suite_package() {
    "$project_root/scripts/package.sh"
    run_ctest llvmpipe "$package_build_dir" -L package
}

# Weston and mutter, headless, each with its XWayland; the tests start them.
suite_wayland() {
    ensure_packages "${wayland_packages[@]}"
    build_test_tree "$test_build_dir"
    run_ctest llvmpipe "$test_build_dir" -L wayland
}

# The .exe of scripts/build-windows.sh in a Wine prefix made for this run
# (wineboot first, so that no test's time goes into it), removed after it.
# Where mingw-w64 or Wine cannot be installed the tests report as skipped.
suite_windows() {
    build_test_tree "$test_build_dir"
    if ! (ensure_packages "${windows_build_packages[@]}" "${wine_packages[@]}"); then
        echo "mingw-w64 or Wine could not be installed: the windows tests are skipped."
        run_ctest llvmpipe "$test_build_dir" -L windows
        return
    fi
    "$project_root/scripts/build-windows.sh"
    export WINEPREFIX=$windows_build_dir/wine-prefix WINEDEBUG=-all
    rm -rf "$WINEPREFIX"
    trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
    DISPLAY=$REVERSE_BLEND_TEST_DISPLAY wineboot --init
    wineserver --wait
    REVERSE_BLEND_WINDOWS_EXE=$windows_build_dir/reverse-blend.exe \
        run_ctest llvmpipe "$test_build_dir" -L windows
}

# The window managers and the compositor, each test on a private Xvfb with
# them; the tests start them.
suite_desktop() {
    ensure_packages "${desktop_packages[@]}"
    build_test_tree "$test_build_dir"
    run_ctest llvmpipe "$test_build_dir" -L desktop
}

# Headless Chromium, its WebDriver and Selenium for the system's Python;
# where they cannot be installed the suite is skipped.
suite_html() {
    build_test_tree "$test_build_dir"
    if ! (ensure_packages "${html_packages[@]}"); then
        echo "SKIPPED: chromium, chromium-driver or python3-selenium cannot be installed here"
        return 77
    fi
    run_ctest llvmpipe "$test_build_dir" -L html
}

# gitlab-ci-local from the npm registry, into a folder of this build tree
# (never globally), with Node.js, git and rsync, which it runs with.  4.56 is
# pinned: later ones call Set methods of Node 22, and Node 20 is this
# machine's.  Where it cannot be had, or does not run, the suite is skipped.
gitlab_ci_local_version=4.56.0

suite_ci() {
    build_test_tree "$test_build_dir"
    local tools=$test_build_dir/ci-tools
    local gitlab_ci_local=$tools/node_modules/.bin/gitlab-ci-local
    if ! (ensure_packages "${ci_packages[@]}") ||
        { ! command -v npm >/dev/null && ! (ensure_packages "${node_packages[@]}"); }; then
        echo "SKIPPED: npm, git or rsync cannot be installed here"
        return 77
    fi
    if ! "$gitlab_ci_local" --version 2>/dev/null | grep -qx "$gitlab_ci_local_version"; then
        echo "Installing gitlab-ci-local $gitlab_ci_local_version into $tools"
        if ! npm install --prefix "$tools" --no-audit --no-fund --no-save \
                "gitlab-ci-local@$gitlab_ci_local_version"; then
            echo "SKIPPED: gitlab-ci-local cannot be had from the npm registry"
            return 77
        fi
    fi
    REVERSE_BLEND_GITLAB_CI_LOCAL=$gitlab_ci_local run_ctest llvmpipe "$test_build_dir" -L ci
}

usage() {
    echo "usage: $0 [SUITE...]   (default: all suites, in this order)"
    echo "       $0 --list"
    list_suites
}

list_suites() {
    local name
    for name in "${suites[@]}"; do
        printf '  %-10s %s\n' "$name" "${suite_summary[$name]}"
    done
}

chosen=()
for argument in "$@"; do
    case $argument in
        --list) list_suites; exit 0 ;;
        -h|--help) script_help "$0"; echo; usage; exit 0 ;;
        *)
            if [ -z "${suite_summary[$argument]+set}" ]; then
                echo "$0: no suite named $argument" >&2
                usage >&2
                exit 2
            fi
            chosen+=("$argument")
            ;;
    esac
done
[ ${#chosen[@]} -eq 0 ] && chosen=("${suites[@]}")

# Xvfb is one of the test packages; every suite shares this server.
ensure_packages "${verify_packages[@]}"
start_xvfb 1280x1024
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export REVERSE_BLEND_TEST_DISPLAY=$xvfb_display
echo "Testing on private display $REVERSE_BLEND_TEST_DISPLAY"

passed=()
failed=()
skipped=()
for name in "${chosen[@]}"; do
    echo
    echo "=== $name: ${suite_summary[$name]} ==="
    # In a subshell of its own, so that the first failing step ends the suite
    # (set -e holds there) but not the others.
    set +e
    (set -e; "suite_$name")
    status=$?
    set -e
    case $status in
        0) passed+=("$name") ;;
        77) skipped+=("$name") ;;
        *) failed+=("$name") ;;
    esac
done

echo
[ ${#skipped[@]} -eq 0 ] || echo "Skipped: ${skipped[*]} (see their reasons above)"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]} (of ${chosen[*]})" >&2
    exit 1
fi
echo "Passed: ${passed[*]}"
