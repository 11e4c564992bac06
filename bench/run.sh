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
# A third table holds the check against its floor, the least work any check
# must do (bench/check_floor: start the program, take its first frame at the
# first Damage after which the window is not black, type space through XTest
# and take the next frame, type Escape, wait for the exit; headless, also
# start and stop an Xvfb), interleaved run by run, each ratio beside its
# goal: the verdict on a display that is not the check's own (the
# benchmark's Xvfb, where no window manager runs) and headless; the check's
# own CPU time per megapixel judged, PASS and FAIL (what a 3840x2160 window
# costs above a 300x300 one, over the megapixels between them); the wall time
# at 3840x2160; and the throughput of 60 headless checks started at once.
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
# which has just built its own).  BENCH_FLOOR_ONLY=1 runs the check against
# its floor alone.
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

if [ -z "${BENCH_FLOOR_ONLY:-}" ]; then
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
fi

# The check's own cost by window size and verdict, on a screen large enough
# for the largest window; the program's window size is the driver fixture's.
bench_pid=$xvfb_pid bench_display=$xvfb_display
start_xvfb 3840x2160
large_xvfb_pid=$xvfb_pid large_display=$xvfb_display
xvfb_pid=$bench_pid xvfb_display=$bench_display
fixture=$build_dir/tests/libdriver_fixture.so
sizes=(300x300 1920x1080 3840x2160)
[ -n "${BENCH_FLOOR_ONLY:-}" ] && sizes=(300x300 3840x2160)
for ((run = 1; run <= runs; ++run)); do
    for size in "${sizes[@]}"; do
        # The floor at the sizes its table holds, beside the check.
        if [ "$size" != 1920x1080 ]; then
            line=$(env LD_PRELOAD="$fixture" DRIVER_FIXTURE_WINDOW_SIZE="$size" \
                   "$build_dir/bench/check_cost" "$work/floor.out" "$build_dir/bench/check_floor" \
                   --display "$large_display" "$build_dir/reverse-blend")
            if [[ $line != *" status=0" ]] || ! grep -q "status=1$" "$work/floor.out"; then
                echo "check_floor at $size: $line" >&2
                cat "$work/floor.out" >&2
                exit 1
            fi
            echo "run $run floor $size: $line"
            echo "$line" >>"$work/floor-$size.runs"
        fi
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

# The check against its floor, run by run: on the benchmark's display,
# headless, and 60 headless at once.  The floor's milliseconds, headless
# unless given --display.
floor_ms() {
    local output
    output=$("$build_dir/bench/check_floor" "$@" "$build_dir/reverse-blend") || return 1
    sed -n 's/^floor_ms=\([0-9.]*\) status=1$/\1/p' <<<"$output" | grep . || {
        echo "check_floor $*: $output" >&2
        return 1
    }
}
# A verdict's milliseconds, the check run under `env "$@"`.
check_ms() {
    local started status=0
    started=$(date +%s%N)
    env "$@" "$build_dir/reverse-blend-check" --program "$build_dir/reverse-blend" \
        >"$work/check.out" 2>&1 || status=$?
    milliseconds_since "$started"
    if [ "$status" -ne 0 ]; then
        echo "reverse-blend-check $* ended with status $status:" >&2
        cat "$work/check.out" >&2
        return 1
    fi
}
# Checks a second when `at_once` of COMMAND... start together, headless.
at_once=60
throughput() {
    local started i status=0 pids=()
    started=$(date +%s%N)
    for ((i = 0; i < at_once; ++i)); do
        env -u DISPLAY "$@" >"$work/at-once-$i.out" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || { status=$?; echo "$* (one of $at_once at once) ended with status $status:" >&2
                                cat "$work/at-once-$i.out" >&2; }
    done
    [ "$status" -eq 0 ] || return 1
    awk -v n="$at_once" -v ns="$(( $(date +%s%N) - started ))" 'BEGIN { printf "%.1f", n / (ns / 1e9) }'
}
for ((run = 1; run <= runs; ++run)); do
    line="display_ms=$(check_ms DISPLAY="$xvfb_display") headless_ms=$(check_ms -u DISPLAY)"
    line+=" throughput=$(throughput "$build_dir/reverse-blend-check" --program "$build_dir/reverse-blend")"
    echo "run $run check: $line"
    echo "$line" >>"$work/check-floor.runs"
    line="display_ms=$(floor_ms --display "$xvfb_display") headless_ms=$(floor_ms)"
    line+=" throughput=$(throughput "$build_dir/bench/check_floor" "$build_dir/reverse-blend")"
    echo "run $run floor: $line"
    echo "$line" >>"$work/floor.runs"
done

nproc_online=$(nproc)
echo
echo "reverse-blend-check against its floor, $runs interleaved run(s) each: median (min-max)"
printf "%-40s %-22s %-22s %-7s %s\n" "" "the check" "the floor" "ratio" "goal"
# Each run's key=value lines of check and floor side by side; the CPU per
# megapixel of a run is what its 3840x2160 window cost above its 300x300
# one, over the megapixels between them.
awk -v check="$work/check-floor.runs" -v floor="$work/floor.runs" \
    -v check_small_pass="$work/check-300x300-PASS.runs" -v check_large_pass="$work/check-3840x2160-PASS.runs" \
    -v check_small_fail="$work/check-300x300-FAIL.runs" -v check_large_fail="$work/check-3840x2160-FAIL.runs" \
    -v floor_small="$work/floor-300x300.runs" -v floor_large="$work/floor-3840x2160.runs" \
    -v at_once="$at_once" -v cores="$nproc_online" '
    function load(file, name, into,   line, count, i, n, fields, pair) {
        count = 0
        while ((getline line < file) > 0) {
            n = split(line, fields, " ")
            for (i = 1; i <= n; ++i) {
                split(fields[i], pair, "=")
                if (pair[1] == name)
                    into[++count] = pair[2]
            }
        }
        close(file)
        return count
    }
    function sort_values(values, count,   i, j, v) {
        for (i = 2; i <= count; ++i) {
            v = values[i]
            for (j = i - 1; j >= 1 && values[j] > v; --j)
                values[j + 1] = values[j]
            values[j + 1] = v
        }
    }
    function median(values, count) {
        sort_values(values, count)
        return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
    }
    function cell(values, count, format,   m) {
        m = median(values, count)
        return sprintf(format " (" format "-" format ")", m, values[1], values[count])
    }
    # A row: the two medians, their ratio and whether it meets its goal
    # (ratio at most `most`, or at least `least`; empty: no goal).
    function row(label, c, nc, f, nf, format, most, least,   left, right, cm, fm, ratio, goal) {
        left = cell(c, nc, format); cm = median(c, nc)
        right = cell(f, nf, format); fm = median(f, nf)
        ratio = fm == 0 ? 0 : cm / fm
        goal = most != "" ? sprintf("at most %sx: %s", most, ratio <= most ? "met" : "not met") \
             : least != "" ? sprintf("at least %sx: %s", least, ratio >= least ? "met" : "not met") : "-"
        printf "%-40s %-22s %-22s %-7s %s\n", label, left, right, sprintf("%.2fx", ratio), goal
    }
    function per_megapixel(small, large, into,   s, l, n, i) {
        n = load(small, "check_cpu_ms", s)
        load(large, "check_cpu_ms", l)
        for (i = 1; i <= n; ++i)
            into[i] = (l[i] - s[i]) / ((3840 * 2160 - 300 * 300) / 1e6)
        return n
    }
    function wall(file, into) { return load(file, "check_ms", into) }
    BEGIN {
        nc = load(check, "display_ms", c); nf = load(floor, "display_ms", f)
        row("on a display not its own (no WM), ms", c, nc, f, nf, "%.0f", 2, "")
        nc = load(check, "headless_ms", c); nf = load(floor, "headless_ms", f)
        row("headless, ms", c, nc, f, nf, "%.0f", 1.1, "")
        nf = per_megapixel(floor_small, floor_large, f)
        nc = per_megapixel(check_small_pass, check_large_pass, c)
        row("CPU per megapixel judged, PASS, ms", c, nc, f, nf, "%.1f", 3, "")
        nf = per_megapixel(floor_small, floor_large, f)
        nc = per_megapixel(check_small_fail, check_large_fail, c)
        row("CPU per megapixel judged, FAIL, ms", c, nc, f, nf, "%.1f", 3, "")
        nf = wall(floor_large, f)
        nc = wall(check_large_pass, c)
        row("3840x2160, PASS, ms", c, nc, f, nf, "%.0f", "", "")
        nf = wall(floor_large, f)
        nc = wall(check_large_fail, c)
        row("3840x2160, FAIL, ms", c, nc, f, nf, "%.0f", "", "")
        nc = load(check, "throughput", c); nf = load(floor, "throughput", f)
        row(at_once " headless at once, checks/s (" cores " cores)", c, nc, f, nf, "%.1f", "", 0.8)
    }'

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

[ -n "${BENCH_SKIP_WINDOWS:-}${BENCH_FLOOR_ONLY:-}" ] && exit 0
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
