#!/usr/bin/env bash
# Configures and builds one flavour of the program into build/FLAVOUR:
#   release  optimised, what the tutor runs
#   test     sanitizers on, WebKit automation allowed, tests and benchmarks built
# Usage: scripts/build.sh release|test [ninja target...]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=${1:?usage: build.sh release|test [target...]}; shift
dir="$top/build/$flavour"
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BUILD_TESTS=OFF -DKAVRO_BUILD_BENCH=OFF) ;;
  # Line tables only (-g1): the sanitizers' reports still name file and line, and a test build on
  # two cores writes and links a fraction of the debug information.
  test)    args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
                 -DKAVRO_SANITIZE=ON -DKAVRO_TEST_BUILD=ON -DKAVRO_LLD=ON -DKAVRO_UNITY=ON) ;;
  bench)   args=(-DCMAKE_BUILD_TYPE=Release -DKAVRO_TEST_BUILD=ON -DKAVRO_BUILD_TESTS=OFF) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "${args[@]}"
fi
cmake --build "$dir" -- "$@"
