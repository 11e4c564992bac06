#!/usr/bin/env bash
# What a user gets from `cmake --install` and from the Debian package: the
# files, the package's control data, lintian's view of it, and whether the
# installed reverse-blend-check gives its verdict on the installed
# reverse-blend (and the installed reverse-blend-summary reads its record).
# Each check is run as it would be on a machine with only the
# install on it: from a temporary prefix, or from the package unpacked with
# dpkg-deb -x into a temporary root, with DISPLAY unset (the check then
# starts a private Xvfb of its own; the user's display is never used).
#
#   package_test.sh install BUILD_DIR VERSION
#   package_test.sh deb BUILD_DIR          (makes the package with CPack)
#   package_test.sh deb-contents DEB VERSION
#   package_test.sh lintian DEB
#
# Reading the result: exit status 0 passed, 77 skipped (a tool it needs,
# named, is missing), anything else failed; each failure prints what was
# checked, what was expected and what was observed.
set -uo pipefail

skip_status=77
failures=0

fail() {
    echo "FAIL: $1" >&2
    [ $# -lt 2 ] || echo "  expected: $2" >&2
    [ $# -lt 3 ] || echo "  observed: $3" >&2
    failures=$((failures + 1))
}

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $skip_status; }
    done
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/reverse-blend-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The files below ROOT, one relative path a line, sorted; directories only
# where they hold nothing.
file_list() {
    (cd "$1" && find . \( -type f -o -type l -o -type d -empty \) -printf '%P\n' | LC_ALL=C sort)
}

expect_files() {
    local root=$1 prefix=$2 expected observed
    expected=$(printf "$prefix/%s\n" \
        bin/reverse-blend \
        bin/reverse-blend-check \
        bin/reverse-blend-summary \
        share/doc/reverse-blend/README.md \
        share/doc/reverse-blend/ci/gitlab/reverse-blend-check.yml \
        share/doc/reverse-blend/ci/jenkins/Jenkinsfile \
        share/doc/reverse-blend/doc/ci.md \
        share/doc/reverse-blend/doc/desktops.md \
        share/doc/reverse-blend/doc/drivers.md \
        share/doc/reverse-blend/doc/expectations.md \
        share/doc/reverse-blend/doc/hostile.md \
        share/doc/reverse-blend/doc/images/additive.png \
        share/doc/reverse-blend/doc/images/fail-diff.png \
        share/doc/reverse-blend/doc/images/fail-frame.png \
        share/doc/reverse-blend/doc/images/reverse-subtract.png \
        share/doc/reverse-blend/doc/install.md \
        share/doc/reverse-blend/doc/layout.md \
        share/doc/reverse-blend/doc/performance.md \
        share/doc/reverse-blend/doc/repeat.md \
        share/doc/reverse-blend/doc/run-record.md \
        share/doc/reverse-blend/doc/tests.md \
        share/doc/reverse-blend/doc/verdict.md \
        share/doc/reverse-blend/doc/windows.md \
        share/doc/reverse-blend/changelog.gz \
        share/doc/reverse-blend/copyright \
        share/man/man1/reverse-blend-check.1.gz \
        share/man/man1/reverse-blend-summary.1.gz \
        share/man/man1/reverse-blend.1.gz | sed 's,^/,,' | LC_ALL=C sort)
    observed=$(file_list "$root")
    [ "$observed" = "$expected" ] ||
        fail "files installed under $root" "$(echo $expected)" "$(echo $observed)"
    local page
    for page in "$root$prefix"/share/man/man1/*.gz "$root$prefix"/share/doc/reverse-blend/*.gz; do
        gzip -t "$page" 2>/dev/null || fail "$page is gzip data" "gzip -t passes" "it does not"
    done
}

# The installed check, started by each of the ways a user starts it, runs the
# program installed beside it and passes.
expect_installed_check_passes() {
    local bin=$1 version=$2 observed
    observed=$("$bin/reverse-blend-check" --version)
    [ "$observed" = "reverse-blend-check $version" ] ||
        fail "reverse-blend-check --version" "reverse-blend-check $version" "$observed"

    mkdir -p "$scratch/elsewhere"
    ln -sf "$bin/reverse-blend-check" "$scratch/elsewhere/reverse-blend-check"
    local how command status output verdict
    local -a ways=(
        "by its path|$bin/reverse-blend-check"
        "through a symbolic link in another directory|$scratch/elsewhere/reverse-blend-check"
        "through PATH|reverse-blend-check"
    )
    for way in "${ways[@]}"; do
        how=${way%%|*} command=${way#*|}
        output=$(cd "$scratch" && env -u DISPLAY PATH="$bin:/usr/bin:/bin" \
            "$command" --png "$scratch/frame.png" 2>&1)
        status=$?
        verdict=$(printf '%s\n' "$output" | tail -n 1)
        if [ $status -ne 0 ] || [[ $verdict != "PASS: "* ]]; then
            fail "installed check started $how" "exit status 0 and a PASS verdict" \
                "exit status $status, last line: $verdict"
            printf '%s\n' "$output" | sed 's/^/    /' >&2
        fi
        grep -qF "Checking $bin/reverse-blend on display " <<<"$output" ||
            fail "installed check started $how runs the program beside it" \
                "Checking $bin/reverse-blend on display ..." "$(grep '^Checking' <<<"$output")"
    done

    # The installed summary reads the record the installed check writes.
    (cd "$scratch" && env -u DISPLAY PATH="$bin:/usr/bin:/bin" \
        reverse-blend-check --name installed --json "$scratch/record.json" >/dev/null 2>&1)
    output=$(PATH="$bin:/usr/bin:/bin" reverse-blend-summary "$scratch/record.json" 2>&1)
    grep -Eq '^PASS +installed ' <<<"$output" ||
        fail "the installed reverse-blend-summary reads the installed check's record" \
            "a row PASS installed" "$output"
}

test_install() {
    local build=$1 version=$2 prefix=$scratch/prefix
    need_tools cmake gzip Xvfb
    cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log" >&2; fail "cmake --install $build --prefix $prefix"; return; }
    expect_files "$prefix" ""
    expect_installed_check_passes "$prefix/bin" "$version"
}

test_deb() {
    local build=$1
    need_tools cpack dpkg-deb dpkg-shlibdeps file
    (cd "$build" && cpack --config CPackConfig.cmake) || fail "cpack in $build"
}

# The libraries (by soname, or its start) the binaries must be linked with (GL through GLVND: libOpenGL
# and libGLX), and so the Depends field must name the package that holds each
# on this machine.
linked_libraries=(libglut.so.3 libGLU.so.1 libOpenGL.so.0 libGLX.so.0 libX11.so.6 libXtst.so.6
                  libpng16.so.16)

test_deb_contents() {
    local deb=$1 version=$2 root=$scratch/root
    # Without dpkg-shlibdeps the package could not be made (package.deb skipped).
    need_tools dpkg-deb dpkg-shlibdeps dpkg readelf gzip Xvfb
    [ -f "$deb" ] || { fail "the package $deb exists"; return; }
    dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x $deb"; return; }
    expect_files "$root" /usr

    local field expected observed
    local -a fields=(
        "Package|reverse-blend"
        "Version|$version"
        "Architecture|$(dpkg --print-architecture)"
        "Recommends|xvfb"
    )
    for entry in "${fields[@]}"; do
        field=${entry%%|*} expected=${entry#*|}
        observed=$(dpkg-deb -f "$deb" "$field")
        [ "$observed" = "$expected" ] || fail "control field $field" "$expected" "$observed"
    done

    local depends needed wanted library path owner
    depends=$(dpkg-deb -f "$deb" Depends)
    needed=$(readelf -d "$root"/usr/bin/reverse-blend "$root"/usr/bin/reverse-blend-check |
        sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
    for wanted in "${linked_libraries[@]}"; do
        # Debian 12's GLUT is libglut.so.3.12, others' libglut.so.3.
        library=$(grep -m 1 -E "^${wanted//./\\.}(\\.|$)" <<<"$needed")
        [ -n "$library" ] ||
            { fail "the binaries link $wanted" "$wanted among NEEDED" "$(echo $needed)"; continue; }
        path=$(/sbin/ldconfig -p | sed -n "s/^\t$library (.*) => //p" | head -n 1)
        owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null | sed -n '1s/:.*//p')
        [ -n "$owner" ] || { fail "a package holds $library" "a package" "none for '$path'"; continue; }
        grep -qE "(^|, )${owner%:*}( |,|$)" <<<"$depends" ||
            fail "Depends names $owner, which holds $library" "$owner in Depends" "$depends"
    done
    ! grep -q -- '-dev\b' <<<"$depends" || fail "Depends names no -dev package" "none" "$depends"

    expect_installed_check_passes "$root/usr/bin" "$version"
}

test_lintian() {
    local deb=$1 output
    need_tools lintian dpkg-shlibdeps
    [ -f "$deb" ] || { fail "the package $deb exists"; return; }
    output=$(lintian --display-info "$deb" 2>&1)
    printf '%s\n' "$output"
    grep -q '^E: ' <<<"$output" &&
        fail "lintian reports no error" "no E: line" "$(grep '^E: ' <<<"$output")"
}

case ${1:-} in
install) test_install "$2" "$3" ;;
deb) test_deb "$2" ;;
deb-contents) test_deb_contents "$2" "$3" ;;
lintian) test_lintian "$2" ;;
*) echo "usage: $0 install BUILD_DIR VERSION | deb BUILD_DIR | deb-contents DEB VERSION | lintian DEB" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "passed"
