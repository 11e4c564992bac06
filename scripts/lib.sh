# Shared by the scripts: installs the Debian packages the project needs,
# configures and builds it, and starts a private X server.  Sourced, not run.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# One build tree per purpose, each configured by one script only, so that no
# run reconfigures another's tree or leaves it with stale binaries.
run_build_dir=$project_root/build                # scripts/run.sh: the tester's run
test_build_dir=$project_root/build-test          # scripts/test.sh: the test suite
sanitize_build_dir=$project_root/build-sanitize  # scripts/test.sh: under the sanitizers
bench_build_dir=$project_root/build-bench        # bench/run.sh: the benchmark
package_build_dir=$project_root/build-package    # scripts/package.sh: the Debian package
windows_build_dir=$project_root/build-windows    # scripts/build-windows.sh: the Windows .exe
drivers_build_dir=$project_root/build-drivers    # scripts/drivers.sh: the table of drivers
pictures_build_dir=$project_root/build-pictures  # scripts/make-pictures.sh: doc/images/

# What building and running the program takes.
program_packages=(g++ cmake make pkg-config freeglut3-dev libglu1-mesa-dev libgl1-mesa-dri
                  libglx-mesa0)
# What the verification library and reverse-blend-check add.
verify_packages=(libx11-dev libxtst-dev libxdamage-dev libxres-dev libpng-dev xvfb xauth)
# And what the tests add on top.
test_packages=(libgtest-dev libexpat1-dev)
# What making and checking the Debian package takes: dpkg-buildflags and
# dpkg-shlibdeps, file (CPack finds the binaries with it) and lintian.
package_packages=(dpkg-dev file lintian)
# The Wayland compositors the check is tested under, through XWayland; mutter
# runs in a D-Bus session of its own (dbus-run-session).
wayland_packages=(weston xwayland mutter dbus)
# What cross-building for Windows takes (scripts/build-windows.sh): the
# posix-thread compilers, which the check needs (cmake/mingw-w64-x86_64.cmake);
# and running the result under Wine.
windows_build_packages=(g++-mingw-w64-x86-64-posix cmake make zip)
wine_packages=(wine wine64)
# The X desktops the check is tested on: stacking (openbox), tiling (i3,
# herbstluftwm) and a compositor (picom).
desktop_packages=(openbox i3-wm herbstluftwm picom)
# A real browser for the pages of --html and scripts/drivers.sh: headless
# Chromium, driven through its WebDriver from the system's Python.
html_packages=(chromium chromium-driver python3-selenium)
# What running the GitLab CI template through gitlab-ci-local takes (the ci
# suite installs gitlab-ci-local itself from the npm registry); Debian's
# Node.js and npm only where no npm is there (one from elsewhere, such as
# NodeSource's, holds its own).
ci_packages=(git rsync)
node_packages=(nodejs npm)

# script_help SCRIPT: the comment at the top of SCRIPT, after its #! line, as
# its --help.
script_help() {
    sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$1"
}

# only_help_argument SCRIPT ARGUMENTS...: for a script that takes no
# arguments: -h or --help prints its help and exits 0, anything else is
# refused (exit 2).
only_help_argument() {
    local script=$1
    shift
    [ $# -eq 0 ] && return 0
    case $1 in
        -h|--help) script_help "$script"; exit 0 ;;
    esac
    echo "$script: unknown argument $1 (it takes none; --help says what it does)" >&2
    exit 2
}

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

# lock_build_tree DIR: waits until no other run of the scripts uses the build
# tree DIR, then holds it for this shell until it ends, so that two runs in
# one checkout take turns instead of breaking each other's links.  The lock
# is on DIR/.lock, through the descriptor build_lock_fd; what is started to
# outlive the shell gets it closed (without_build_lock).
lock_build_tree() {
    local dir=$1
    [ "${build_lock_dir:-}" = "$dir" ] && return 0
    mkdir -p "$dir"
    exec {build_lock_fd}>"$dir/.lock"
    if ! flock -n "$build_lock_fd"; then
        echo "Waiting for another run of the scripts to be done with $dir ..."
        flock "$build_lock_fd"
    fi
    build_lock_dir=$dir
}

# without_build_lock COMMAND...: runs COMMAND without the build tree's lock
# descriptor, so that nothing it leaves running holds the tree.  In the
# background, as `without_build_lock exec COMMAND &`: the subshell that `&`
# makes holds the descriptor unless it becomes COMMAND.
without_build_lock() {
    if [ -n "${build_lock_fd:-}" ]; then
        "$@" {build_lock_fd}>&-
    else
        "$@"
    fi
}

# build_project DIR [CMAKE_ARGS...]: configures and builds the project into
# DIR, which this shell then holds (lock_build_tree).
build_project() {
    local dir=$1
    shift
    lock_build_tree "$dir"
    cmake -S "$project_root" -B "$dir" "$@" && cmake --build "$dir" -j "$(nproc)"
}

# start_xvfb WIDTHxHEIGHT: starts a private Xvfb (the one on PATH) with a
# screen of that size on a display number it picks itself, and sets
# xvfb_display (":N") and xvfb_pid.  The caller stops it (kill "$xvfb_pid").
start_xvfb() {
    local number
    # Xvfb writes the number to the pipe once it accepts connections.
    exec {xvfb_fd}< <(without_build_lock exec Xvfb -displayfd 1 -screen 0 "$1x24" -nolisten tcp \
                          -noreset 2>/dev/null)
    xvfb_pid=$!
    if ! read -r -t 20 -u "$xvfb_fd" number; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    xvfb_display=:$number
}

# Mesa's virgl driver (GALLIUM_DRIVER=virpipe) reaches its renderer, a vtest
# server, at this socket.  The path is fixed in the driver (Mesa 22.3 does not
# read VTEST_SOCKET_NAME), so runs on one machine take turns on it: the server
# is started, used and stopped under an exclusive lock, never one found
# there.  The server replaces whatever is at the path when it starts, and
# leaves the socket file behind when killed.
vtest_socket=/tmp/.virgl_test
vtest_lock=/tmp/.virgl_test.lock
vtest_packages=(virgl-server iproute2 util-linux)

vtest_listening() {
    [ -n "$(ss -xlH src "$vtest_socket" 2>/dev/null)" ]
}

# start_vtest_server LOG [SERVER_ARGS...]: waits (up to 10 minutes) for the
# socket's lock, starts virgl_test_server on a surfaceless EGL display for
# many clients, with SERVER_ARGS (--use-gles), its output in LOG, and waits
# until it accepts connections.  Sets vtest_pid; on failure returns 1 with
# the reason in vtest_failure.  stop_vtest_server ends it and frees the lock.
start_vtest_server() {
    local log=$1
    shift
    exec {vtest_lock_fd}>"$vtest_lock"
    flock -n "$vtest_lock_fd" || echo "Waiting for $vtest_lock: another run is using virgl."
    if ! flock -w 600 "$vtest_lock_fd"; then
        vtest_failure="another run held $vtest_lock for 10 minutes"
        exec {vtest_lock_fd}>&-
        return 1
    fi
    if vtest_listening; then
        vtest_failure="a vtest server that this run did not start listens on $vtest_socket"
        exec {vtest_lock_fd}>&-
        return 1
    fi
    virgl_test_server --use-egl-surfaceless --multi-clients "$@" >"$log" 2>&1 &
    vtest_pid=$!
    for _ in $(seq 100); do
        vtest_listening && return 0
        kill -0 "$vtest_pid" 2>/dev/null || break
        sleep 0.1
    done
    vtest_failure="virgl_test_server $* did not come up (its log: $(tail -n 1 "$log"))"
    stop_vtest_server
    return 1
}

stop_vtest_server() {
    [ -n "${vtest_pid:-}" ] || return 0
    kill "$vtest_pid" 2>/dev/null || true
    wait "$vtest_pid" 2>/dev/null || true
    vtest_pid=
    # The lock is still ours, so the socket file is our server's.
    rm -f "$vtest_socket"
    exec {vtest_lock_fd}>&-
}
