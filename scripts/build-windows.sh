#!/usr/bin/env bash
# Cross-builds the program and its check for 64-bit Windows with mingw-w64,
# into build-windows/:
#   build-windows/reverse-blend.exe            one file each, needing only
#   build-windows/reverse-blend-check.exe      Windows' own DLLs
#   build-windows/reverse-blend-windows.zip    both, and how to run and read them
#   build-windows/fixture/                     what the windows tests run under
#                                              Wine: the opengl32.dll fixture,
#                                              a stand-in program, and copies of
#                                              both .exe files beside them
#
# It installs Wine as well, to run them with (where it cannot, it says so).
#
# freeglut for MinGW is built from Debian's own freeglut source package,
# fetched with apt through a private configuration under
# build-windows/freeglut/ (its own source list, package lists and cache; the
# system's apt sources are left alone), static, and kept there: a second run
# downloads and builds it no more.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
only_help_argument "$0" "$@"

build_dir=$windows_build_dir
freeglut_version=3.4.0-1
freeglut_dir=$build_dir/freeglut
freeglut_prefix=$freeglut_dir/install
freeglut_stamp=$freeglut_prefix/built-from-freeglut-$freeglut_version

ensure_packages "${windows_build_packages[@]}"
# Wine runs the result here (doc/windows.md, "Under Wine, by hand"); the
# build does not need it, and goes on where it cannot be installed.
if ! (ensure_packages "${wine_packages[@]}"); then
    echo "Wine could not be installed (sudo apt-get install ${wine_packages[*]}): building all the same." >&2
fi

# apt's options for the private configuration: nothing outside
# $freeglut_dir/apt is read as a source list or written.  Downloads run as
# ourselves, not as apt's sandbox user, who may not reach the build tree.
private_apt_options() {
    local apt_dir=$freeglut_dir/apt
    printf '%s\n' -o "Dir::Etc::SourceList=$apt_dir/sources.list" \
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" \
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" \
        -o "APT::Sandbox::User=$(id -un)"
}

# The system's package sources, as source-package sources: the deb lines of
# its one-line lists become deb-src lines, and its deb822 files say
# "Types: deb-src".  Files apt itself ignores (other extensions) are skipped.
write_private_source_list() {
    local apt_dir=$freeglut_dir/apt file
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$apt_dir/sources.list"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
    done
}

fetch_freeglut_source() {
    local tarball=$freeglut_dir/freeglut_${freeglut_version%-*}.orig.tar.gz
    if [ ! -f "$tarball" ]; then
        echo "Fetching Debian's freeglut $freeglut_version source package"
        write_private_source_list
        local apt_options
        mapfile -t apt_options < <(private_apt_options)
        apt-get "${apt_options[@]}" update -q
        (cd "$freeglut_dir" && apt-get "${apt_options[@]}" source --download-only -q \
            "freeglut=$freeglut_version")
    fi
    rm -rf "$freeglut_dir/source"
    mkdir -p "$freeglut_dir/source"
    tar -xzf "$tarball" -C "$freeglut_dir/source" --strip-components=1
}

build_freeglut() {
    [ -f "$freeglut_stamp" ] && return 0
    mkdir -p "$freeglut_dir"
    fetch_freeglut_source
    rm -rf "$freeglut_dir/build" "$freeglut_prefix"
    # Static only, no demos, and named as GLUT (GL/glut.h, libglut.a), which is
    # what CMake's FindGLUT looks for.
    cmake -S "$freeglut_dir/source" -B "$freeglut_dir/build" \
        -DCMAKE_TOOLCHAIN_FILE="$project_root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$freeglut_prefix" \
        -DFREEGLUT_BUILD_SHARED_LIBS=OFF -DFREEGLUT_BUILD_STATIC_LIBS=ON \
        -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_REPLACE_GLUT=ON
    cmake --build "$freeglut_dir/build" -j "$(nproc)"
    cmake --install "$freeglut_dir/build"
    touch "$freeglut_stamp"
}

write_zip() {
    local staging=$build_dir/zip
    rm -rf "$staging"
    mkdir -p "$staging"
    cp "$build_dir/reverse-blend.exe" "$build_dir/reverse-blend-check.exe" "$staging/"
    # Windows' Notepad reads CRLF line ends.
    sed 's/$/\r/' "$project_root/scripts/windows-readme.txt" >"$staging/README.txt"
    rm -f "$build_dir/reverse-blend-windows.zip"
    (cd "$staging" && zip -q -X "$build_dir/reverse-blend-windows.zip" reverse-blend.exe \
        reverse-blend-check.exe README.txt)
}

build_freeglut
build_project "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$project_root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DREVERSE_BLEND_CHECK=ON \
    -DCMAKE_FIND_ROOT_PATH="$freeglut_prefix"
write_zip
echo "Built $build_dir/reverse-blend.exe, $build_dir/reverse-blend-check.exe and $build_dir/reverse-blend-windows.zip"
