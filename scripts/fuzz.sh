#!/usr/bin/env bash
# A longer fuzz campaign than the test suite's few seconds per target: builds the fuzz build
# (build/fuzz: every part of the program instrumented, sanitizers on) and runs each fuzz target, or
# the ones named, for SECONDS each (default 300). New inputs go to build/fuzz/fuzz/<target>-corpus;
# a crash is written beside it as <target>-crash-*. Copy an input that found a fault into the
# target's committed corpus (fuzz/<family>/corpus) so that the test suite replays it from then on.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      targets: fuzz_settings fuzz_outbox_files
#                                               fuzz_server_replies fuzz_page_arguments
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_settings fuzz_outbox_files fuzz_server_replies fuzz_page_arguments)

cmake -S "$top" -B "$top/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SANITIZE=ON \
  -DKAVRO_FUZZ=ON -DKAVRO_BUILD_TESTS=OFF -DKAVRO_BUILD_BENCH=OFF -DKAVRO_FUZZ_SECONDS="$seconds"
ninja -C "$top/build/fuzz" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "${targets[@]}"; do
  echo "== $target ($seconds s)"
  ctest --test-dir "$top/build/fuzz" --output-on-failure -R "^${target}\$" --timeout $((seconds + 120)) || status=1
done
exit $status
