#!/usr/bin/env bash
# A longer fuzz campaign than the test suite's few seconds per target: builds the fuzz build
# (build/fuzz: every part of the program instrumented, sanitizers on) and runs each fuzz target, or
# the ones named, for SECONDS each (default 300). New inputs go to build/fuzz/fuzz/<target>-corpus;
# a crash is written beside it as <target>-crash-* (a hang as <target>-timeout-*). Copy an input that
# found a fault into the target's committed corpus (fuzz/<family>/corpus) so that the test suite
# replays it from then on.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      every target of fuzz/CMakeLists.txt when none is named
#
# KAVRO_FUZZ_JOBS=N runs N targets at a time and builds with N jobs (default 1: one core).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-300}
shift || true
targets=("$@")
jobs=${KAVRO_FUZZ_JOBS:-1}
build="$top/build/fuzz"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SANITIZE=ON \
  -DKAVRO_FUZZ=ON -DKAVRO_BUILD_TESTS=OFF -DKAVRO_BUILD_BENCH=OFF -DKAVRO_FUZZ_SECONDS="$seconds"
if [ ${#targets[@]} -eq 0 ]; then
  # Every test labelled fuzz is a target of the same name.
  mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: *//p')
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets found" >&2; exit 1; }
ninja -C "$build" -j "$jobs" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== ${targets[*]} ($seconds s each, $jobs at a time)"
regex="^($(IFS='|'; echo "${targets[*]}"))\$"
# Each test carries its own limit, SECONDS plus room (fuzz/CMakeLists.txt).
ctest --test-dir "$build" --output-on-failure -R "$regex" -j "$jobs" --timeout $((seconds + 120))
