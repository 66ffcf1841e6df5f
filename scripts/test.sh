#!/usr/bin/env bash
# Builds nolt and runs its whole test suite (installs missing packages first).
# The tests are always configured on, whatever an earlier configure of the
# same build folder chose, and finding no test is a failure.
# Usage: scripts/test.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLT_WERROR=ON -DNOLT_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
