#!/usr/bin/env bash
# The GitLab CI template (ci/gitlab/reverse-blend-check.yml) run as a lab runs
# it, through gitlab-ci-local with the shell executor, each job in a copy of
# the project of its own (--shell-isolation), so that the summary sees only
# what the rows hand on as artifacts.  A scratch project includes the
# template and gives the rows as a lab does: llvmpipe and softpipe (PASS),
# and llvmpipe behind the driver fixture hiding the extension (SKIP, exit
# 77, which the template allows).  Every job must pass, each row's record,
# JUnit report, frame and page must be there with a suite name of its own,
# and the summary must hold every row with its status.  A second pipeline
# adds a row whose driver ignores the blend equation (FAIL): its job fails,
# its JUnit report attaches the diff first, relative to the project, and the
# summary still runs, holds all four rows and, compared with the first
# pipeline's results (REVERSE_BLEND_COMPARE), names the FAIL row new.  (gitlab-ci-local runs a
# .post job after a failed one whatever its `when` says, so the template's
# `when: always` is GitLab's to honour, not tested here.)
#
#   gitlab_template_test.sh TEMPLATE CHECK SUMMARY FIXTURE
#
# gitlab-ci-local is $REVERSE_BLEND_GITLAB_CI_LOCAL (scripts/test.sh ci
# installs it); without it, or where it does not run, the test is skipped
# (77).  Exits 1 naming each check that does not hold.
set -uo pipefail

template=$1 check=$2 summary=$3 fixture=$4
gitlab_ci_local=${REVERSE_BLEND_GITLAB_CI_LOCAL:-}
if [ -z "$gitlab_ci_local" ] || ! "$gitlab_ci_local" --version >/dev/null 2>&1; then
    echo "SKIPPED: no gitlab-ci-local that runs here (REVERSE_BLEND_GITLAB_CI_LOCAL=$gitlab_ci_local)"
    exit 77
fi
for tool in git rsync; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: gitlab-ci-local needs $tool"; exit 77; }
done

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

project=$(mktemp -d "${TMPDIR:-/tmp}/reverse-blend-ci-XXXXXX")
trap 'rm -rf "$project"' EXIT
mkdir -p "$project/ci/gitlab"
cp "$template" "$project/ci/gitlab/"

# write_pipeline MODE [EARLIER]: the rows, as a lab writes them in its
# .gitlab-ci.yml; MODE with-fail adds a FAIL row; the summary compares with
# the results folder EARLIER, if given.
write_pipeline() {
    cat <<YAML
include:
  - local: ci/gitlab/reverse-blend-check.yml
variables:
  REVERSE_BLEND_CHECK: $check
  REVERSE_BLEND_SUMMARY: $summary
  REVERSE_BLEND_COMPARE: "${2:-}"
reverse-blend-check:
  parallel:
    matrix:
      - ROW: llvmpipe
        GALLIUM_DRIVER: llvmpipe
      - ROW: softpipe
        GALLIUM_DRIVER: softpipe
      - ROW: no-extension
        GALLIUM_DRIVER: llvmpipe
        LD_PRELOAD: $fixture
        DRIVER_FIXTURE_EXTENSIONS: GL_ARB_multitexture GL_EXT_texture_env_add
YAML
    if [ "$1" = with-fail ]; then
        cat <<YAML
      - ROW: ignored-equation
        GALLIUM_DRIVER: llvmpipe
        LD_PRELOAD: $fixture
        DRIVER_FIXTURE_EQUATION: ignore
YAML
    fi
}

# run_pipeline NAME [MODE [EARLIER]]: the pipeline in a fresh clone-like project;
# sets pipeline_status and leaves its output in $project/NAME.txt, whose
# summary lines (" PASS  JOB", " WARN  JOB", " FAIL  JOB") say how each job
# went.
run_pipeline() {
    local name=$1 mode=${2:-} earlier=${3:-}
    rm -rf "$project/repo"
    mkdir -p "$project/repo"
    cp -r "$project/ci" "$project/repo/"
    write_pipeline "$mode" "$earlier" >"$project/repo/.gitlab-ci.yml"
    (cd "$project/repo" && git init -q . && git add -A &&
        git -c user.name=lab -c user.email=lab@example.org commit -qm rows) ||
        { fail "a git project for $name"; return; }
    (cd "$project/repo" && env -u DISPLAY HOME="$project" \
        timeout 300 "$gitlab_ci_local" --shell-isolation --no-color) >"$project/$name.txt" 2>&1
    pipeline_status=$?
}

# expect_rows NAME STATUS:ROW...: the row's files, JUnit suites of their
# own, and the summary's table and page with exactly these rows.
expect_rows() {
    local name=$1
    shift
    local results=$project/repo/results entry row status suites=()
    for entry in "$@"; do
        status=${entry%%:*} row=${entry#*:}
        for file in record.json junit.xml frame.png page.html; do
            [ -s "$results/$row/$file" ] || fail "$name: the row $row's $file is an artifact"
        done
        grep -q "\"name\": \"$row\"" "$results/$row/record.json" ||
            fail "$name: the row $row's record is named $row"
        grep -q "\"status\": \"$status\"" "$results/$row/record.json" ||
            fail "$name: the row $row's record says $status"
        suites+=("$(grep -o '<testsuite [^>]*name="[^"]*"' "$results/$row/junit.xml" | head -n 1)")
        grep -Eq "^$status +$row " "$results/summary.txt" ||
            fail "$name: the summary's table has $row as $status"
    done
    [ "$(printf '%s\n' "${suites[@]}" | sort -u | wc -l)" -eq $# ] ||
        fail "$name: every row's JUnit suite has a name of its own: ${suites[*]}"
    [ -s "$results/summary.html" ] || fail "$name: the summary page is an artifact"
    local page_rows table_rows
    page_rows=$(grep -c '<tr class="run ' "$results/summary.html")
    [ "$page_rows" -eq $# ] || fail "$name: the summary page has $# rows, not $page_rows"
    table_rows=$(grep -Ec '^(PASS|SKIP|FAIL|ERROR) ' "$results/summary.txt")
    [ "$table_rows" -eq $# ] || fail "$name: the summary table has $# rows, not $table_rows"
}

run_pipeline passing
[ "$pipeline_status" -eq 0 ] ||
    fail "gitlab-ci-local runs the pipeline (exit status $pipeline_status)"
! grep -Eq '^ FAIL ' "$project/passing.txt" || fail "no job of PASS and SKIP rows fails"
for job in 'reverse-blend-check: \[llvmpipe' 'reverse-blend-check: \[softpipe' \
           'reverse-blend-summary'; do
    grep -Eq "^ PASS +$job" "$project/passing.txt" || fail "the job $job passes"
done
grep -Eq '^ WARN +reverse-blend-check: \[no-extension' "$project/passing.txt" ||
    fail "the SKIP row's exit 77 is allowed (a warning, not a failure)"
expect_rows passing PASS:llvmpipe PASS:softpipe SKIP:no-extension
grep -q '^3 runs: 2 PASS, 1 SKIP, 0 FAIL, 0 ERROR$' "$project/repo/results/summary.txt" ||
    fail "the summary counts 2 PASS and 1 SKIP"
[ $failures -eq 0 ] || cat "$project/passing.txt" >&2

# Its exit status is left open: gitlab-ci-local's own for a failed job.  Its
# summary compares with the first pipeline's results: one row is new.
rm -rf "$project/earlier"
cp -r "$project/repo/results" "$project/earlier"
run_pipeline failing with-fail "$project/earlier"
grep -Eq '^ FAIL +reverse-blend-check: \[ignored-equation' "$project/failing.txt" ||
    fail "the FAIL row's job fails"
# GitLab's test tab shows the first attachment, its path relative to the
# project: the diff.
attachment=$(grep -o '\[\[ATTACHMENT|[^]]*\]\]' "$project/repo/results/ignored-equation/junit.xml" |
                 head -n 1)
[ "$attachment" = "[[ATTACHMENT|results/ignored-equation/diff.png]]" ] ||
    fail "the FAIL row's JUnit report attaches its diff first, relative to the project ($attachment)"
grep -Eq '^ PASS +reverse-blend-summary' "$project/failing.txt" ||
    fail "the summary runs after a failed row"
expect_rows failing PASS:llvmpipe PASS:softpipe SKIP:no-extension FAIL:ignored-equation
grep -q "^Against $project/earlier (3 runs): 0 regressed, 0 fixed, 0 changed cause, 0 changed status, 1 new, 0 gone$" \
    "$project/repo/results/summary.txt" ||
    fail "the summary compares with the earlier results: the FAIL row is new"
grep -q '^  new: ignored-equation: FAIL (the driver applied GL_FUNC_ADD' \
    "$project/repo/results/summary.txt" || fail "the summary names the new row"
[ $failures -eq 0 ] || cat "$project/failing.txt" >&2

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "every check held"
