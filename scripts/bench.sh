#!/usr/bin/env bash
# Builds the optimised benchmark flavour and runs every benchmark inside the test services; each
# prints its own figures. Usage: scripts/bench.sh [name-filter]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" bench
filter=${1:-}
mapfile -t programs < <(find "$top/build/bench/bench" -type f -executable -name "*${filter}*" | sort)
"$top/scripts/with-services.sh" bash -c 'for p in "$@"; do echo "== ${p##*/}"; "$p" || echo "(exit $?)"; done' _ "${programs[@]}"
# The page modules' benchmarks run under node.
for p in "$top"/bench/ui/*"${filter}"*.js; do
  [ -e "$p" ] || continue
  echo "== ${p##*/}"; node "$p" || echo "(exit $?)"
done
