#!/usr/bin/env bash
# Runs the test suites again and again beside a competing load and names every test that failed:
# a test that depends on the machine's speed shows up here before it fails someone's CI run.
# Needs a built tree (scripts/build.sh test), except with --clone. Each run starts its own services
# (scripts/with-services.sh).
#
# Usage: scripts/soak-tests.sh [options] [RUNS]      RUNS: how many runs (3)
#   --clone            each run is the README's test command (bash scripts/test.sh: dependencies,
#                      build, tests) in a fresh clone of this repository's HEAD, as CI runs it; the
#                      clone is removed after a run that passed
#   --burn N           the competing load is a CPU burner on N cores (stress-ng --cpu N), the
#                      machine a little smaller than it says
#   --cpp REGEX        only the C++ tests matching REGEX (ctest -R), no page tests unless --pages
#   --pages FILE...    only these page test files (paths under ui/, e.g. tests/tour.test.mjs), up to
#                      the next option or RUNS; no C++ tests unless --cpp
#   --load KIND        the competing load: "stress" (stress-ng: a CPU worker per core and a disk
#                      writer that syncs, the default), "suite" (a second copy of both suites, in a
#                      loop), "none"
#   --stress ARGS      stress-ng's workers instead of the default ("--cpu N --hdd 1 --hdd-bytes 256m")
# Without --clone, --cpp or --pages a run is scripts/run-tests.sh, the suites exactly as the test
# command runs them. Chosen tests run with ctest -j (one per core, no desktop slots: harder on them than the test
# command) and two page files at a time, under KAVRO_TEST_TIME_SCALE as set (1 when unset).
# Each run prints its failures and its times (every step of the test command, the tests' time and
# the highest load average). Logs go to build/soak/; the exit status is 1 when any run had a failure.
set -uo pipefail
# Read whole before it runs (one group): a run takes long, and the file may be edited meanwhile.
{
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

runs=3
load=stress
stress_args=(--cpu "$(nproc)" --hdd 1 --hdd-bytes 256m)
cpp_regex=""
page_files=()
clone=0
while [ $# -gt 0 ]; do
  case "$1" in
    --clone) clone=1; shift ;;
    --burn) load=stress; stress_args=(--cpu "${2:?--burn needs a number of cores}"); shift 2 ;;
    --cpp) cpp_regex=${2:?--cpp needs a regex}; shift 2 ;;
    --pages) shift; while [ $# -gt 0 ] && [ "${1#--}" = "$1" ] && ! [[ $1 =~ ^[0-9]+$ ]]; do page_files+=("$1"); shift; done ;;
    --load) load=${2:?--load needs stress, suite or none}; shift 2 ;;
    --stress) read -r -a stress_args <<< "${2:?--stress needs stress-ng arguments}"; shift 2 ;;
    [0-9]*) runs=$1; shift ;;
    *) echo "usage: scripts/soak-tests.sh [--clone] [--burn N] [--cpp REGEX] [--pages FILE...] [--load stress|suite|none] [--stress ARGS] [RUNS]" >&2; exit 2 ;;
  esac
done
if [ "$clone" = 1 ] && { [ -n "$cpp_regex" ] || [ ${#page_files[@]} -gt 0 ]; }; then
  echo "[soak] --clone runs the whole test command: no --cpp or --pages with it" >&2; exit 2
fi
if [ "$clone" = 0 ] && [ ! -f "$top/build/test/CTestTestfile.cmake" ]; then
  echo "[soak] no test build: run scripts/build.sh test first (or use --clone)" >&2; exit 2
fi

logs="$top/build/soak/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"
load_pid=""
stop_load() {
  [ -n "$load_pid" ] || return 0
  # The load runs in a process group of its own (setsid): its group is ended, and nothing else.
  kill -TERM -- "-$load_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$load_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$load_pid" 2>/dev/null
  load_pid=""
}
trap stop_load EXIT
trap 'exit 130' INT TERM

case "$load" in
  stress)
    command -v stress-ng >/dev/null || { echo "[soak] stress-ng is missing (scripts/deps.sh installs it)" >&2; exit 2; }
    mkdir -p "$logs/stress"
    setsid stress-ng "${stress_args[@]}" --temp-path "$logs/stress" > "$logs/load.log" 2>&1 &
    load_pid=$! ;;
  suite)
    setsid bash -c 'while :; do "$1/scripts/with-services.sh" "$1/scripts/run-tests.sh"; done' _ "$top" \
      > "$logs/load.log" 2>&1 &
    load_pid=$! ;;
  none) ;;
  *) echo "[soak] unknown load: $load" >&2; exit 2 ;;
esac
echo "[soak] $runs run(s), load: $load$([ "$load" = stress ] && echo " (stress-ng ${stress_args[*]})")," \
  "$([ "$clone" = 1 ] && echo "each in a fresh clone of $(git -C "$top" rev-parse --short HEAD), ")logs in $logs"

# One run: the README's command in a fresh clone; or inside its own services the whole of
# scripts/run-tests.sh, or the chosen tests.
run_once() {  # run_once RUN
  if [ "$clone" = 1 ]; then
    local dir="$logs/clone-$1"
    git clone --quiet --no-hardlinks "$top" "$dir" || return 1
    (cd "$dir" && bash scripts/test.sh < /dev/null)
    local result=$?
    [ "$result" -ne 0 ] || rm -rf "$dir"
    return $result
  fi
  if [ -z "$cpp_regex" ] && [ ${#page_files[@]} -eq 0 ]; then
    "$top/scripts/with-services.sh" "$top/scripts/run-tests.sh"
    return
  fi
  "$top/scripts/with-services.sh" bash -c '
    top=$1 regex=$2; shift 2
    # The sanitizer options scripts/run-tests.sh runs the suite with.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    status=0
    if [ -n "$regex" ]; then
      ctest --test-dir "$top/build/test" -R "$regex" -j "$(nproc)" --output-on-failure || status=1
    fi
    if [ $# -gt 0 ]; then
      (cd "$top/ui" && node --test --test-reporter=tap --test-concurrency=2 "$@") || status=1
    fi
    exit $status' _ "$top" "$cpp_regex" "${page_files[@]}"
}

# The failures a run's log names, one a line: ctest's list of failed tests, and the page tests
# that node's test runner reported "not ok" at the top level, with the file each one is in.
failures_in() {
  sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$1" \
    | sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/C++   \1/p'
  awk -v ui="$top/ui/" '
    /^not ok [0-9]+ - / { name = $0; sub(/^not ok [0-9]+ - /, "", name); pending = 1; next }
    pending && /^  location: / {
      file = $0; sub(/^  location: '\''/, "", file); sub(/:[0-9]+:[0-9]+'\''$/, "", file); sub(ui, "", file)
      print "pages " file ": " name; pending = 0; next
    }
    pending && /^  \.\.\.$/ { print "pages " name; pending = 0 }
  ' "$1"
}

# The times a run's log holds: the test command's steps, the tests' closing line (time and load).
times_in() {
  sed -n -e 's/^\[test\.sh\] \(.* took [0-9]* s\)$/\1/p' \
    -e 's/^\[tests\] \(passed\|FAILED\) in \([0-9]* s\); load average: highest \([0-9.]*\).*/suites \2 (highest load \3)/p' "$1" |
    paste -sd ';' - | sed 's/;/; /g'
}

all_failures="$logs/failures.txt"
: > "$all_failures"
failed_runs=0
for run in $(seq 1 "$runs"); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  run_once "$run" > "$log" 2>&1
  result=$?
  found=$(failures_in "$log")
  if [ "$result" -ne 0 ] && [ -z "$found" ]; then found="run failed without a test named (see the log)"; fi
  if [ -n "$found" ]; then
    failed_runs=$(( failed_runs + 1 ))
    while IFS= read -r line; do
      echo "[soak] run $run FAILED: $line"
      echo "$line" >> "$all_failures"
    done <<< "$found"
  fi
  echo "[soak] run $run/$runs: $([ -z "$found" ] && echo passed || echo failed) in $(( $(date +%s) - start )) s ($log)"
  timing=$(times_in "$log")
  [ -z "$timing" ] || echo "[soak] run $run times: $timing"
done

echo "[soak] summary: $failed_runs of $runs run(s) had failures (load: $load)"
if [ -s "$all_failures" ]; then
  echo "[soak] failures by test (how many runs):"
  sort "$all_failures" | uniq -c | sort -rn | sed 's/^/  /'
  exit 1
fi
exit 0
}
