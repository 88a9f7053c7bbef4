#!/usr/bin/env bash
# Installs what is missing, builds the test flavour and runs every test inside the test services.
# Prints how long each step took.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
step() {  # step NAME COMMAND...: runs a step and prints its time
  local name=$1 start; shift
  start=$(date +%s)
  "$@"
  echo "[test.sh] $name took $(( $(date +%s) - start )) s"
}
step dependencies "$top/scripts/deps.sh"
step build "$top/scripts/build.sh" test
step tests "$top/scripts/with-services.sh" "$top/scripts/run-tests.sh"
