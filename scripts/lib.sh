# Shared by the scripts: installs the Debian packages the project needs and
# configures and builds it.  Sourced, not run.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$project_root/build}

# What building and running the program takes.
program_packages=(g++ cmake make pkg-config freeglut3-dev libglu1-mesa-dev libgl1-mesa-dri
                  libglx-mesa0)
# What the verification library and reverse-blend-check add.
verify_packages=(libx11-dev libxtst-dev libpng-dev xvfb xauth)
# And what the tests add on top.
test_packages=(libgtest-dev libexpat1-dev)

package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs whichever of the named packages are missing, through apt-get (with
# sudo when not root).  Exits 2 on a system without apt.
ensure_packages() {
    local missing=() package
    if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
        echo "This script installs its dependencies with apt-get, which this system lacks." >&2
        echo "Install by hand: ${*}" >&2
        exit 2
    fi
    for package in "$@"; do
        package_installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 2; }
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    # Another install on the machine holds dpkg's lock for a while: wait for it
    # rather than fail.
    local wait_for_lock=(-o DPkg::Lock::Timeout=600)
    "${sudo[@]}" apt-get "${wait_for_lock[@]}" update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_for_lock[@]}" install -y -q \
        --no-install-recommends "${missing[@]}"
}

# Configures and builds into $build_dir; extra arguments go to CMake.
build_project() {
    cmake -S "$project_root" -B "$build_dir" "$@"
    cmake --build "$build_dir" -j "$(nproc)"
}
