#!/usr/bin/env bash
# The test suites themselves; scripts/test.sh runs this inside scripts/with-services.sh.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# GTK and WebKit keep caches alive until exit; leak reports from them would hide ours behind noise.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir "$top/build/test" --output-on-failure -j "$(nproc)" --timeout 300 || status=1
if [ -d "$top/ui/tests" ] && [ -d "$top/ui/node_modules" ]; then
  (cd "$top/ui" && node --test tests/) || status=1
fi
exit $status
