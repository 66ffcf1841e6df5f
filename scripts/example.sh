#!/usr/bin/env bash
# Builds nolt and runs the example program (installs missing packages first),
# in a build folder of its own, so it never changes the test suite's.
# Usage: scripts/example.sh [log-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-example
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLT_BUILD_TESTS=OFF \
  -DNOLT_BUILD_EXAMPLES=ON
cmake --build "$build" -j "$(nproc)" --target nolt_example
"./$build/examples/nolt_example" "$@"
