#!/usr/bin/env bash
# Builds the benchmark (bench/) with warnings as errors so that it keeps
# compiling; CI never runs it. Installs spdlog, its peer, when missing.
# Usage: scripts/bench-build.sh [build-dir]   (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bash scripts/deps.sh libspdlog-dev
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNOLT_WERROR=ON -DNOLT_BUILD_BENCH=ON \
  -DNOLT_BUILD_TESTS=OFF -DNOLT_BUILD_EXAMPLES=OFF
cmake --build "$build" -j "$(nproc)" --target nolt_bench nolt_syslog_bench
