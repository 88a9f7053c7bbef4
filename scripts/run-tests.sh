#!/usr/bin/env bash
# The test suites themselves; scripts/test.sh runs this inside scripts/with-services.sh.
# One ctest run over build/test takes both suites, so that they share one budget of cores:
#   C++   the sanitizer build's tests (label per kind: unit, services, display, e2e, long, crash,
#         disk, fuzz)
#   pages ui/tests, one ctest test per file (label pages): the Chromium files (.mjs) as heavy tests,
#         the state modules' files (.js) under node as light ones
# Sized from the cores this process may use (taskset and cgroup limits included):
#   KAVRO_TEST_TIME_SCALE stretches every wait bound in the tests (1 on 6 cores or more);
#   heavy tests (WebKit, Chromium, a sound or X server of their own, real recording, the real
#   program in a desktop of its own) share nproc/2 "desktop" slots, at least two; the real
#   program's tests also share nproc/4 "program" slots, at least two (a program test waits on its
#   program much of the time: alone on two cores one kept about one of them busy);
#   tests that flush many files (kill rounds, whole lessons) share one "disk" slot;
#   ctest's own limit per test is 900 s times the scale, which no passing test comes near (every
#   wait inside a test gives up at its hang limit first).
# Run by a user other than root, the tests that need a privilege of root (mounting, giving a file to
# another user) get it without a password where they can, in a user namespace of their own or through
# the user's sudo, and are skipped where they cannot (tests/support/privileges.h); as root every test
# runs as it is.
# Prints the 20 slowest tests, ctest's time per label, the highest load average, every skipped test
# with why and how to run it, and last "tests: N passed, N failed, N skipped" (ctest's own line counts
# a skipped test as passed). A suite that cannot run fails the run. Extra arguments go to ctest (e.g.
# -L pages, -LE long, -R Crash).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build/test"
# GTK and WebKit keep caches alive until exit; leak reports from them would hide ours behind noise.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cores=$(nproc)
if [ -z "${KAVRO_TEST_TIME_SCALE:-}" ]; then
  if [ "$cores" -ge 6 ]; then KAVRO_TEST_TIME_SCALE=1
  elif [ "$cores" -ge 4 ]; then KAVRO_TEST_TIME_SCALE=2
  else KAVRO_TEST_TIME_SCALE=3
  fi
fi
export KAVRO_TEST_TIME_SCALE
slots=$(( cores / 2 )); [ "$slots" -ge 2 ] || slots=2
program_slots=$(( cores / 4 )); [ "$program_slots" -ge 2 ] || program_slots=2
# ctest's jobs: one per core. Below four cores one more: there a page file keeps about one and a
# half of two cores busy and a program test about one, so a light test or a program test beside
# them fills the rest (a 2-core run had the machine a quarter idle through its page files).
jobs=$cores; [ "$cores" -ge 4 ] || jobs=$(( cores + 1 ))
per_test_limit=$(( 900 * KAVRO_TEST_TIME_SCALE ))
echo "[tests] $cores cores: $jobs jobs, time scale $KAVRO_TEST_TIME_SCALE, $slots desktop slot(s)," \
  "$program_slots program slot(s), 1 disk slot," \
  "$per_test_limit s per test; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$(id -u)" -ne 0 ]; then
  echo "[tests] as $(id -un), not root: the tests that need a privilege of root run in a user namespace" \
    "of their own or through sudo without a password where they can, and are skipped where not"
fi

resources_file="$KAVRO_TEST_RUN/resources.json"
slot_list() {  # slot_list PREFIX COUNT: one resource's slots, as ctest's resources file lists them
  for i in $(seq 1 "$2"); do printf '%s{"id":"%s%s","slots":1}' "$([ "$i" -gt 1 ] && echo ,)" "$1" "$i"; done
}
printf '{"version":{"major":1,"minor":0},"local":[{"desktop":[%s],"program":[%s],"disk":[{"id":"k1","slots":1}]}]}\n' \
  "$(slot_list d "$slots")" "$(slot_list p "$program_slots")" > "$resources_file"

status=0
if [ ! -d "$top/ui/node_modules" ]; then
  echo "[tests] ui/node_modules is missing: the page tests cannot run (scripts/deps.sh installs it)" >&2
  status=1
fi

# The highest one-minute load average during the run, sampled every 10 s: a figure to read beside
# the times (a machine busy with other work stretches them all).
load_log="$KAVRO_TEST_RUN/load"
( while :; do cut -d' ' -f1 /proc/loadavg >> "$load_log"; sleep 10; done ) &
load_sampler=$!

# ctest's log holds every test's time ("Test time = 1.23 sec" under its "N/M Test: name" line); it is
# written when the run ends, so an older one is removed first (an interrupted run leaves none).
log="$build/Testing/Temporary/LastTest.log"
rm -f "$log"
start=$(date +%s)
# ctest's output is kept too, for its count of failed tests.
ctest_out="$KAVRO_TEST_RUN/ctest.out"
# A run that finds no test fails: a suite that cannot run never passes for one that ran.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout "$per_test_limit" \
  --no-tests=error --resource-spec-file "$resources_file" "$@" 2>&1 | tee "$ctest_out" || status=1
seconds=$(( $(date +%s) - start ))
kill "$load_sampler" 2>/dev/null; wait "$load_sampler" 2>/dev/null || true

skipped=()
if [ -f "$log" ]; then
  echo "[tests] the 20 slowest tests:"
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^Test time = / { printf "%8.1f s  %s\n", $4, name }' "$log" |
    sort -rn | sed -n '1,20p'   # sed reads to the end: head's early exit would kill sort with SIGPIPE
  # A skipped test: GoogleTest's "[  SKIPPED ]" in its output, which ctest reports as skipped. Each
  # comes with its reason: the line of a test skipped for want of a privilege, else a pointer to
  # its output.
  mapfile -t skipped < <(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = "" }
    /^\[privileges\] .* skipped: / { reason = $0; sub(/^\[privileges\] [^ ]* skipped: /, "", reason) }
    /^Skip regular expression found in output/ {
      print name "\t" (reason != "" ? reason : "its output in " FILENAME " says why")
    }' "$log" | sort)
fi
if [ ${#skipped[@]} -gt 0 ]; then
  echo "[tests] ${#skipped[@]} test(s) skipped, not passed:"
  names=()
  for entry in "${skipped[@]}"; do
    echo "  ${entry%%$'\t'*}: ${entry#*$'\t'}"
    names+=("${entry%%$'\t'*}")
  done
  echo "[tests] they run once this user has what they need (as said above), or as root; then only them:" \
    "scripts/with-services.sh scripts/run-tests.sh -R '^($(IFS='|'; echo "${names[*]}"))\$'"
fi
echo "[tests] $(if [ "$status" = 0 ]; then echo passed; else echo FAILED; fi) in $seconds s;" \
  "load average: highest $(sort -rn "$load_log" | sed -n 1p), at the end $(cut -d' ' -f1-3 /proc/loadavg)"
# The count of every test, a skipped one apart from those that passed.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_out" | tail -n 1 || true)
if [ -n "$summary" ]; then
  read -r failed total < <(echo "$summary" | sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/')
  echo "tests: $(( total - failed - ${#skipped[@]} )) passed, $failed failed, ${#skipped[@]} skipped"
fi
exit $status
