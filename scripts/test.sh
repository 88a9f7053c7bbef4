#!/usr/bin/env bash
# Installs what is missing, builds the test flavour and runs every test inside the test services.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" test
"$top/scripts/with-services.sh" "$top/scripts/run-tests.sh"
