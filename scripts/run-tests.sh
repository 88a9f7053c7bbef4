#!/usr/bin/env bash
# The test suites themselves; scripts/test.sh runs this inside scripts/with-services.sh.
#   C++   ctest over build/test (sanitizer build), heavy tests one "desktop" slot each
#   pages node's test runner over ui/tests (state modules under node, pages in Chromium); on 6 cores
#         or more beside the C++ suite, after it otherwise
# Sized from the cores this process may use (taskset and cgroup limits included):
#   KAVRO_TEST_TIME_SCALE stretches every wait bound in the tests (1 on 6 cores or more);
#   heavy tests (WebKit, a sound or X server of their own, real recording) share nproc/2 slots,
#   at least one; ctest's own limit per test is 300 s times the scale.
# Prints how long each suite took. A suite that cannot run fails the run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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
slots=$(( cores / 2 )); [ "$slots" -ge 1 ] || slots=1
per_test_limit=$(( 300 * KAVRO_TEST_TIME_SCALE ))
echo "[tests] $cores cores: time scale $KAVRO_TEST_TIME_SCALE, $slots desktop slot(s), $per_test_limit s per test"

spec="$KAVRO_TEST_RUN/resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"desktop":[%s]}]}\n' \
  "$(for i in $(seq 1 "$slots"); do printf '%s{"id":"d%s","slots":1}' "$([ "$i" -gt 1 ] && echo ,)" "$i"; done)" > "$spec"

status=0
timings=()
run_suite() {  # run_suite NAME COMMAND...: runs one suite, notes its time and whether it passed
  local name=$1 start end result=passed; shift
  start=$(date +%s)
  "$@" || { status=1; result=FAILED; }
  end=$(date +%s)
  timings+=("$(printf '%-6s %-7s %4d s' "$name" "$result" $(( end - start )))")
}

pages=(bash -c 'cd "$1/ui" && node --test --test-concurrency="$2" tests/' _ "$top" "$slots")
pages_beside=0
if [ ! -d "$top/ui/node_modules" ]; then
  echo "[tests] ui/node_modules is missing: the page tests cannot run (scripts/deps.sh installs it)" >&2
  status=1
  timings+=("pages  FAILED    0 s (not run)")
elif [ "$cores" -ge 6 ]; then
  # The C++ suite ends with the tests of the real program one at a time, which leave most cores
  # idle; with cores enough the page suite runs beside it. Its output follows the C++ suite's.
  pages_beside=1
  pages_log="$KAVRO_TEST_RUN/pages.log"
  ( start=$(date +%s); result=0; "${pages[@]}" > "$pages_log" 2>&1 || result=$?
    echo "$result $(( $(date +%s) - start ))" > "$pages_log.result" ) &
  pages_pid=$!
fi

run_suite C++ ctest --test-dir "$top/build/test" --output-on-failure -j "$cores" --timeout "$per_test_limit" \
  --resource-spec-file "$spec"

if [ "$pages_beside" = 1 ]; then
  wait "$pages_pid" || true
  cat "$pages_log"
  read -r pages_result pages_seconds < "$pages_log.result" || { pages_result=1; pages_seconds=0; }
  if [ "$pages_result" = 0 ]; then result=passed; else result=FAILED; status=1; fi
  timings+=("$(printf '%-6s %-7s %4d s (beside C++)' pages "$result" "$pages_seconds")")
elif [ -d "$top/ui/node_modules" ]; then
  run_suite pages "${pages[@]}"
fi

echo "[tests] time per suite:"
printf '  %s\n' "${timings[@]}"
exit $status
