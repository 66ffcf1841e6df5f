#!/usr/bin/env bash
# Builds nolt and runs the example program (installs missing packages first).
# Usage: scripts/example.sh [log-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLT_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target nolt_example
./build/examples/nolt_example "$@"
