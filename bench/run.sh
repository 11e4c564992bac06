#!/usr/bin/env bash
# What the blend test costs a user, against the floor that any GLUT program
# of its kind pays: runs reverse-blend and bare-window alternately, RUNS times
# each (default 10), on a private Xvfb, measures each run from outside with
# bench/bench_driver and ends with a table of medians, minima and maxima and
# the ratio program / bare window.  All of them are built in build-bench/.
#
#   bench/run.sh [RUNS]
#
# The last row is reverse-blend-check's own cost: a headless verdict (it starts
# its own Xvfb) against the floor that any such check pays, a private Xvfb
# ready for clients plus the bare window's first frame.  A second table gives
# the check's own time and peak memory (bench/check_cost, not the program's or
# the server's) on a PASS and a FAIL (the driver fixture's wrong clear colour
# and linear filtering) at 300x300, 1920x1080 and 3840x2160, beside the
# bounds the check keeps to: three frames' bytes (4 a pixel, as X reads them
# back) plus 20 MiB, and a FAIL in twice a PASS's time.
#
# Then, where scripts/build-windows.sh has built build-windows/ and Wine is
# installed, the Windows check against the Linux check on the same
# reverse-blend.exe under Wine, RUNS runs each, alternately, in a Wine prefix
# made for the benchmark: their medians and ratio, which should be within
# 1.2.  BENCH_SKIP_WINDOWS=1 leaves that table out.
#
# Mesa's llvmpipe draws unless GALLIUM_DRIVER names another driver.  The runs
# share a shader cache of their own, so the first run of the program compiles
# its shaders and the later ones find them there, as on a user's machine.
# Other environment variables reach both programs, so variants can be run
# alike, e.g. MESA_SHADER_CACHE_DISABLE=true bench/run.sh 3.
# BENCH_PRELOAD names libraries to preload into both programs as well (not
# into this script's own tools).  BENCH_SKIP_BUILD=1 uses the build tree
# named in $BUILD_DIR without installing or building (for the test suite,
# which has just built its own).
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

runs=${1:-10}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [RUNS]   (RUNS: a whole number from 1, default 10)" >&2
    exit 2
fi

work=$(mktemp -d)
cleanup() {
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "${large_xvfb_pid:-}" ] && kill "$large_xvfb_pid" 2>/dev/null
    # The benchmark's own Wine prefix, and its server, go with it.
    [ -d "$work/wine-prefix" ] && WINEPREFIX=$work/wine-prefix wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${BENCH_SKIP_BUILD:-}" ]; then
    build_dir=$BUILD_DIR
else
    build_dir=$bench_build_dir
    # With the tests, for the driver fixture that variant runs preload.
    ensure_packages "${program_packages[@]}" "${verify_packages[@]}" "${test_packages[@]}"
    build_project "$build_dir" -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=ON \
        >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
fi

# Large enough for the window resized to 2048x2048 at (0, 0).
start_xvfb 2048x2048

export GALLIUM_DRIVER=${GALLIUM_DRIVER:-llvmpipe}
export MESA_SHADER_CACHE_DIR=$work/shader-cache

milliseconds_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

# How long a private Xvfb (the check's size) takes to take clients: started
# through start_xvfb as the bench's own was, which it leaves running.
xvfb_ready_ms() {
    local bench_pid=$xvfb_pid bench_display=$xvfb_display started
    started=$(date +%s%N)
    start_xvfb 1280x1024
    milliseconds_since "$started"
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=$bench_pid xvfb_display=$bench_display
}

# A headless verdict: reverse-blend-check with no display starts its own
# Xvfb, asks the driver, runs the program, judges its frame and ends it.
verdict_ms() {
    local started status=0
    started=$(date +%s%N)
    env -u DISPLAY "$build_dir/reverse-blend-check" --program "$build_dir/reverse-blend" \
        >"$work/check.out" 2>&1 || status=$?
    milliseconds_since "$started"
    if [ "$status" -ne 0 ]; then
        echo "reverse-blend-check ended with status $status:" >&2
        cat "$work/check.out" >&2
        return 1
    fi
}

programs=(reverse-blend bare-window)
for ((run = 1; run <= runs; ++run)); do
    for program in "${programs[@]}"; do
        line=$("$build_dir/bench/bench_driver" "$xvfb_display" "$build_dir/$program" \
               "$build_dir/bench/libswap_stamp.so" "$work/$program.stdout")
        # The check's time goes with the program, its floor with the bare
        # window: a server ready plus that run's first frame.
        if [ "$program" = reverse-blend ]; then
            line+=" verdict_ms=$(verdict_ms)"
        else
            first_frame=$(sed -n 's/.*startup_ms=\([0-9.]*\).*/\1/p' <<<"$line")
            line+=" verdict_ms=$(awk -v a="$(xvfb_ready_ms)" -v b="$first_frame" 'BEGIN { print a + b }')"
        fi
        echo "run $run $program: $line"
        echo "$line" >>"$work/$program.runs"
    done
done

renderer=$(sed -n 's/^Renderer: //p' "$work/reverse-blend.stdout")
echo
echo "reverse-blend against bare-window, $runs run(s) each, on ${renderer:-an unnamed renderer}"
awk -v program="$work/reverse-blend.runs" -v bare="$work/bare-window.runs" '
    function load(file, into,   line, i, pair, count) {
        while ((getline line < file) > 0) {
            ++count
            split(line, fields, " ")
            for (i in fields) {
                split(fields[i], pair, "=")
                into[pair[1], count] = pair[2]
            }
        }
        return count
    }
    # Sorts the column of `name` into sorted[1..count].
    function column(values, count, name,   i, j, v) {
        for (i = 1; i <= count; ++i) {
            v = values[name, i] / scale[name]
            for (j = i - 1; j >= 1 && sorted[j] > v; --j)
                sorted[j + 1] = sorted[j]
            sorted[j + 1] = v
        }
    }
    function median(count) {
        return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
    }
    function cell(values, count, name,   m) {
        column(values, count, name)
        m = median(count)
        medians[name] = m
        return sprintf(format[name] " (" format[name] "-" format[name] ")", m, sorted[1], sorted[count])
    }
    function row(name, label,   left, right, ratio) {
        left = cell(p, np, name)
        pm = medians[name]
        right = cell(b, nb, name)
        ratio = medians[name] == 0 ? "-" : sprintf("%.2f", pm / medians[name])
        printf "%-34s %-22s %-22s %s\n", label, left, right, ratio
    }
    BEGIN {
        np = load(program, p)
        nb = load(bare, b)
        split("startup_ms rss_kib resized_rss_kib idle_cpu_ms idle_frames key_frames burst_frames resize_ms verdict_ms", names, " ")
        for (i in names) { scale[names[i]] = 1; format[names[i]] = "%.0f" }
        scale["rss_kib"] = scale["resized_rss_kib"] = 1024
        format["rss_kib"] = format["resized_rss_kib"] = format["startup_ms"] = format["resize_ms"] = "%.1f"
        format["key_frames"] = format["burst_frames"] = "%.2f"

        printf "%-34s %-22s %-22s %s\n", "median (min-max)", "reverse-blend", "bare-window", "ratio"
        row("startup_ms", "start-up to first frame, ms")
        row("rss_kib", "peak memory at 300x300, MiB")
        row("idle_cpu_ms", "CPU time idle 3 s, ms")
        row("idle_frames", "frames drawn idle 3 s")
        row("key_frames", "frames per key, keys one by one")
        row("burst_frames", "frames per key, burst of 10")
        row("resize_ms", "resize to 2048x2048 shown, ms")
        row("resized_rss_kib", "peak memory after resize, MiB")
        row("verdict_ms", "headless check; floor, ms")
    }'

# The check's own cost by window size and verdict, on a screen large enough
# for the largest window; the program's window size is the driver fixture's.
bench_pid=$xvfb_pid bench_display=$xvfb_display
start_xvfb 3840x2160
large_xvfb_pid=$xvfb_pid large_display=$xvfb_display
xvfb_pid=$bench_pid xvfb_display=$bench_display
fixture=$build_dir/tests/libdriver_fixture.so
sizes=(300x300 1920x1080 3840x2160)
for ((run = 1; run <= runs; ++run)); do
    for size in "${sizes[@]}"; do
        for verdict in PASS FAIL; do
            faults=()
            [ "$verdict" = FAIL ] && faults=(DRIVER_FIXTURE_CLEAR_COLOR=0,0,90
                                             DRIVER_FIXTURE_TEXTURE_FILTER=linear)
            line=$(env LD_PRELOAD="$fixture" DRIVER_FIXTURE_WINDOW_SIZE="$size" "${faults[@]}" \
                   "$build_dir/bench/check_cost" "$work/check.out" "$build_dir/reverse-blend-check" \
                   --display "$large_display" --program "$build_dir/reverse-blend")
            expected_status=0
            [ "$verdict" = FAIL ] && expected_status=1
            if [[ $line != *" status=$expected_status" ]]; then
                echo "reverse-blend-check at $size ($verdict expected): $line" >&2
                cat "$work/check.out" >&2
                exit 1
            fi
            echo "run $run check $size $verdict: $line"
            echo "$line" >>"$work/check-$size-$verdict.runs"
        done
    done
done

echo
echo "reverse-blend-check's own cost, $runs run(s) each: median (min-max)"
printf "%-30s %-22s %-22s %s\n" "window, verdict" "time, ms" "peak memory, MiB" "bound, MiB"
for size in "${sizes[@]}"; do
    for verdict in PASS FAIL; do
        awk -v size="$size" -v verdict="$verdict" '
            { for (i = 1; i <= NF; ++i) { split($i, pair, "="); values[pair[1], NR] = pair[2] } }
            function cell(name, scale, format,   i, j, v, n) {
                n = NR
                for (i = 1; i <= n; ++i) {
                    v = values[name, i] / scale
                    for (j = i - 1; j >= 1 && sorted[j] > v; --j)
                        sorted[j + 1] = sorted[j]
                    sorted[j + 1] = v
                }
                m = n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
                return sprintf(format " (" format "-" format ")", m, sorted[1], sorted[n])
            }
            END {
                split(size, wh, "x")
                bound = (3 * wh[1] * wh[2] * 4) / 1048576 + 20
                printf "%-30s %-22s %-22s %.0f\n", "check at " size ", " verdict,
                       cell("check_ms", 1, "%.0f"), cell("check_rss_kib", 1024, "%.1f"), bound
            }' "$work/check-$size-$verdict.runs"
    done
done

# One run of a check on the Windows build under Wine; its milliseconds.
wine_check_ms() {
    local started status=0
    started=$(date +%s%N)
    "$@" >"$work/wine-check.out" 2>/dev/null || status=$?
    milliseconds_since "$started"
    if [ "$status" -ne 0 ]; then
        echo "$* ended with status $status:" >&2
        cat "$work/wine-check.out" >&2
        return 1
    fi
}

[ -n "${BENCH_SKIP_WINDOWS:-}" ] && exit 0
windows_dir=$windows_build_dir
if [ ! -f "$windows_dir/reverse-blend-check.exe" ] || [ ! -f "$windows_dir/reverse-blend.exe" ]; then
    echo
    echo "The Windows check against the Linux check: not run, no Windows build ($windows_dir: scripts/build-windows.sh makes it)"
    exit 0
fi
if ! command -v wine >/dev/null; then
    echo
    echo "The Windows check against the Linux check: not run, Wine is not installed"
    exit 0
fi
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
DISPLAY=$xvfb_display wineboot --init >/dev/null 2>&1
WINEPREFIX=$work/wine-prefix wineserver --wait
for ((run = 1; run <= runs; ++run)); do
    windows=$(DISPLAY=$xvfb_display wine_check_ms wine "$windows_dir/reverse-blend-check.exe")
    linux=$(wine_check_ms "$build_dir/reverse-blend-check" --display "$xvfb_display" \
            --program wine -- "$windows_dir/reverse-blend.exe")
    echo "run $run under Wine: windows_check_ms=$windows linux_check_ms=$linux"
    echo "$windows" >>"$work/windows-check.runs"
    echo "$linux" >>"$work/linux-check.runs"
done
median_of() { sort -n "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range_of() { sort -n "$1" | awk 'NR == 1 { low = $1 } { high = $1 } END { print low "-" high }'; }
windows_median=$(median_of "$work/windows-check.runs")
linux_median=$(median_of "$work/linux-check.runs")
echo
echo "reverse-blend.exe under Wine, $runs run(s) of each check"
printf "%-34s %-22s %-22s %s\n" "median (min-max)" "Windows check" "Linux check" "ratio"
awk -v w="$windows_median" -v l="$linux_median" -v wr="$(range_of "$work/windows-check.runs")" \
    -v lr="$(range_of "$work/linux-check.runs")" 'BEGIN {
        ratio = w / l
        printf "%-34s %-22s %-22s %.2f%s\n", "a verdict, ms", sprintf("%.0f (%s)", w, wr),
               sprintf("%.0f (%s)", l, lr), ratio, ratio <= 1.2 ? "" : " (over 1.2)"
    }'
