#!/usr/bin/env bash
# Runs reverse-blend-check on every driver stack this machine can start and
# prints one table of them: driver, renderer string, verdict, named cause and
# the check's wall time.
#
#   scripts/drivers.sh [--out DIR] [--display NAME[=LABEL]]... [--stacks NAME,...]
#                      [--check FILE]
#
# The stacks: Mesa's llvmpipe and softpipe; virgl (GALLIUM_DRIVER=virpipe)
# over a vtest server on host GL and on host GLES; zink on lavapipe; the
# Windows build (scripts/build-windows.sh makes it if it is not there)
# through WGL under Wine.  Each runs the check headless, on a private Xvfb of
# its own.  A stack that cannot start here is a row marked "skipped" with the
# reason.  A lab adds its own GPU's driver
# with --display NAME (repeatable; LABEL names the row): the check runs on
# that display (a real X server with the GPU's GL) with the environment as it
# is, so keep the program's window uncovered while it runs.  --stacks runs
# only the stacks named (llvmpipe, softpipe, virgl-gl, virgl-gles, zink,
# wgl-wine), the lab's displays always; --check runs that reverse-blend-check
# (and the reverse-blend and reverse-blend-summary beside it) instead of
# building them.
#
# In DIR (default build-drivers/results/): records/ROW.json, the record of
# each row (--json, named --name ROW's name); junit/ROW.xml, its JUnit report
# (its pictures' paths relative to junit/);
# frames/ROW.png, the frame it captured, and diffs/ROW.png, the diff where
# pixels were wrong; pages/ROW.html, the check's page of the row (--html);
# logs/ROW.txt, the check's whole output; table.md, the table; index.html
# and summary.txt, reverse-blend-summary's page and table of the records (a
# stack that could not start is a row NOT RUN), each row with thumbnails of
# its frame and diff linking to its page.  ROW is the stack's name, or a lab
# display's label with every character but letters, digits, ".", "_" and "-"
# made "_".  Exits 1 when any row is FAIL or ERROR, else 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
    echo "usage: $0 [--out DIR] [--display NAME[=LABEL]]... [--stacks NAME,...] [--check FILE]"
    echo "       $0 --help"
}


out_dir=$drivers_build_dir/results
lab_displays=()
stacks=
check=
refuse() {
    echo "$0: $1" >&2
    usage >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
        -h|--help) script_help "$0"; exit 0 ;;
        --out|--display|--stacks|--check) [ $# -ge 2 ] || refuse "$1 needs a value" ;;&
        --out) out_dir=$2; shift 2 ;;
        --display) lab_displays+=("$2"); shift 2 ;;
        --stacks) stacks=$2; shift 2 ;;
        --check) check=$2; shift 2 ;;
        *) refuse "unknown argument $1" ;;
    esac
done

ensure_packages "${program_packages[@]}" "${verify_packages[@]}"
if [ -z "$check" ]; then
    build_project "$drivers_build_dir" -DREVERSE_BLEND_CHECK=ON -DREVERSE_BLEND_TESTS=OFF
    check=$drivers_build_dir/reverse-blend-check
fi
summary=$(dirname "$check")/reverse-blend-summary
[ -x "$summary" ] || summary=$(command -v reverse-blend-summary || echo "$summary")
kinds=(records junit frames diffs pages logs)
for kind in "${kinds[@]}"; do
    rm -rf "${out_dir:?}/$kind"
    mkdir -p "$out_dir/$kind"
done

# wanted STACK: whether --stacks names it (every stack without --stacks).
wanted() {
    [ -z "$stacks" ] || [[ ",$stacks," == *",$1,"* ]]
}

vtest_pid=
xvfb_pid=
trap 'stop_vtest_server; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT

rows=()
declare -A row_file row_renderer row_verdict row_cause row_time row_skipped
declare -A file_taken
any_bad=0

# file_for_row NAME: sets row_file[NAME], the name of the row's files: NAME
# with every character but letters, digits, ".", "_" and "-" made "_" (a
# lab's label is no path), and a number added where two rows would share it.
file_for_row() {
    local file=${1//[^A-Za-z0-9._-]/_} number=2
    [[ $file == .* ]] && file=_${file:1}
    local unique=$file
    while [ -n "${file_taken[$unique]+taken}" ]; do
        unique=$file-$number
        number=$((number + 1))
    done
    file_taken[$unique]=1
    row_file[$1]=$unique
}

record_row() {  # NAME RENDERER VERDICT CAUSE TIME
    rows+=("$1")
    [ -n "${row_file[$1]+set}" ] || file_for_row "$1"
    row_renderer[$1]=$2
    row_verdict[$1]=$3
    row_cause[$1]=$4
    row_time[$1]=$5
    case $3 in FAIL|ERROR) any_bad=1 ;; esac
    echo "$1: $3${4:+: $4}"
}

skip_row() {  # NAME REASON
    record_row "$1" "-" "skipped" "$2" "-"
    row_skipped[$1]=1
}

# The driver variables of the caller are cleared for the stacks named here;
# a lab's display keeps them (keep_driver_variables=1).
keep_driver_variables=0

# check_row NAME [VARIABLE=VALUE...] [-- CHECK_ARGS...]: runs the check
# (headless unless CHECK_ARGS name a display) with the variables given set,
# and records its row.
check_row() {
    local name=$1 settings=() status=0 start end verdict_line verdict renderer
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        settings+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    file_for_row "$name"
    local file=${row_file[$name]}
    local log=$out_dir/logs/$file.txt
    echo "Checking $name..."
    start=$(date +%s%N)
    local cleared=(-u DISPLAY)
    [ "$keep_driver_variables" = 1 ] || cleared+=(-u GALLIUM_DRIVER -u LIBGL_ALWAYS_SOFTWARE)
    env "${cleared[@]}" "${settings[@]}" \
        "$check" --name "$name" --json "$out_dir/records/$file.json" \
        --png "$out_dir/frames/$file.png" --diff "$out_dir/diffs/$file.png" \
        --junit "$out_dir/junit/$file.xml" --html "$out_dir/pages/$file.html" "$@" >"$log" 2>&1 ||
        status=$?
    end=$(date +%s%N)
    # The first Renderer line is the driver's answer to the check.
    renderer=$(sed -n 's/^  Renderer: //p' "$log" | head -n 1)
    verdict_line=$(tail -n 1 "$log")
    verdict=${verdict_line%%: *}
    case $verdict in
        PASS|SKIP|FAIL|ERROR) ;;
        *) verdict=ERROR verdict_line="ERROR: the check ended with status $status: $verdict_line" ;;
    esac
    record_row "$name" "${renderer:--}" "$verdict" "${verdict_line#*: }" \
        "$(printf '%d.%02d s' $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100)))"
}

# virgl_row NAME [SERVER_ARGS...]: the check on virpipe over a vtest server
# of this row's own (see start_vtest_server in lib.sh).
virgl_row() {
    local name=$1
    shift
    if ! (ensure_packages "${vtest_packages[@]}") >"$out_dir/logs/$name-install.txt" 2>&1; then
        skip_row "$name" "virgl-server cannot be installed here"
        return
    fi
    if ! start_vtest_server "$out_dir/logs/$name-server.txt" "$@"; then
        skip_row "$name" "$vtest_failure"
        return
    fi
    check_row "$name" GALLIUM_DRIVER=virpipe
    stop_vtest_server
}

zink_row() {
    if ! (ensure_packages mesa-vulkan-drivers) >"$out_dir/logs/zink-install.txt" 2>&1; then
        skip_row zink "mesa-vulkan-drivers (lavapipe) cannot be installed here"
        return
    fi
    check_row zink LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=zink
}

# The Windows build under Wine, its GL through WGL onto the host's Mesa, in a
# Wine prefix of this run's own, made before the check so that its start-up
# is not timed.
wine_row() {
    local exe=$windows_build_dir/reverse-blend.exe
    if [ ! -f "$exe" ]; then
        echo "Building $exe..."
        "$project_root/scripts/build-windows.sh" >"$out_dir/logs/wgl-wine-build.txt" 2>&1 || true
    fi
    if [ ! -f "$exe" ]; then
        skip_row wgl-wine "scripts/build-windows.sh made no ${exe#"$project_root"/} (logs/wgl-wine-build.txt)"
        return
    fi
    if ! (ensure_packages "${wine_packages[@]}") >"$out_dir/logs/wgl-wine-install.txt" 2>&1; then
        skip_row wgl-wine "Wine cannot be installed here"
        return
    fi
    local prefix
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/reverse-blend-wine-XXXXXX")
    start_xvfb 640x480
    if ! WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY=$xvfb_display wineboot --init \
            >"$out_dir/logs/wgl-wine-prefix.txt" 2>&1 ||
        ! WINEPREFIX=$prefix wineserver --wait; then
        skip_row wgl-wine "no Wine prefix could be made (logs/wgl-wine-prefix.txt)"
    else
        check_row wgl-wine WINEPREFIX="$prefix" WINEDEBUG=-all -- \
            --program "$(command -v wine)" -- "$exe"
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    WINEPREFIX=$prefix wineserver --kill 2>/dev/null || true
    rm -rf "$prefix"
}

! wanted llvmpipe || check_row llvmpipe GALLIUM_DRIVER=llvmpipe
! wanted softpipe || check_row softpipe GALLIUM_DRIVER=softpipe
! wanted virgl-gl || virgl_row virgl-gl
! wanted virgl-gles || virgl_row virgl-gles --use-gles
! wanted zink || zink_row
! wanted wgl-wine || wine_row
keep_driver_variables=1
for display in "${lab_displays[@]}"; do
    label=${display#*=}
    display=${display%%=*}
    [ "$label" != "$display" ] || label="display $display"
    check_row "$label" -- --display "$display"
done

# The table, in Markdown, its columns as wide as their widest entry.
{
    printf 'driver\trenderer\tverdict\tcause\ttime\n'
    for name in "${rows[@]}"; do
        printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${row_renderer[$name]}" "${row_verdict[$name]}" \
            "${row_cause[$name]}" "${row_time[$name]}"
    done
} | awk -F'\t' '
    { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
    END {
        for (r = 1; r <= NR; ++r) {
            line = "|"
            for (i = 1; i <= 5; ++i) line = line sprintf(" %-" width[i] "s |", cell[r, i])
            print line
            if (r == 1) {
                line = "|"
                for (i = 1; i <= 5; ++i) { dashes = ""; for (j = 0; j < width[i]; ++j) dashes = dashes "-"; line = line " " dashes " |" }
                print line
            }
        }
    }' | tee "$out_dir/table.md"

# The page and the table of the records, in the rows' order, through
# reverse-blend-summary; a stack that could not start is a row NOT RUN.
summary_arguments=()
for name in "${rows[@]}"; do
    if [ -n "${row_skipped[$name]+set}" ]; then
        summary_arguments+=(--not-run "$name=${row_cause[$name]}")
    else
        summary_arguments+=("$out_dir/records/${row_file[$name]}.json")
    fi
done
echo
"$summary" --html "$out_dir/index.html" "${summary_arguments[@]}" | tee "$out_dir/summary.txt" ||
    any_bad=1

echo
echo "Records in $out_dir/records/, JUnit reports in $out_dir/junit/, frames and diffs in" \
    "$out_dir/frames/ and diffs/, pages in $out_dir/pages/ (index.html links them), the" \
    "check's output in $out_dir/logs/"
exit "$any_bad"
