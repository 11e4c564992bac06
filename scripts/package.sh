#!/usr/bin/env bash
# Builds the Debian package build-package/reverse-blend_<version>_<arch>.deb:
# the program and reverse-blend-check, built with Debian's compiler and linker
# flags (hardening included), their man pages, the README and its pages and
# the copyright note.
# CPack works out the library dependencies with dpkg-shlibdeps.  Installs
# what it needs through apt-get, and shows lintian's report on the package.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
only_help_argument "$0" "$@"

ensure_packages "${program_packages[@]}" "${verify_packages[@]}" "${package_packages[@]}"

# As Debian builds its packages: CPPFLAGS go with the compiler flags, since
# CMake does not read them, and no build type of CMake's adds flags of its own.
# All of the hardening, binding immediately included.  Given on the command
# line, not in the environment, which CMake reads only on the first configure.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
build_project "$package_build_dir" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=OFF -DREVERSE_BLEND_PACKAGE_TESTS=ON
(cd "$package_build_dir" && cpack --config CPackConfig.cmake)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$package_build_dir/CMakeCache.txt")
deb=$package_build_dir/reverse-blend_${version}_$(dpkg --print-architecture).deb
echo
echo "lintian $deb:"
lintian --display-info "$deb" || true
echo
echo "Package: $deb"
