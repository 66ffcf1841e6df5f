#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang, ASan and UBSan, and runs
# each for a bounded time (installs clang and its fuzzer runtime first).
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir]
# A crash leaves its input as <build-dir>/crash-<target>-*; replay it with
#   <build-dir>/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${2:-build-fuzz}
bash scripts/deps.sh clang-14 libclang-rt-14-dev
cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14
cmake --build "$build" -j "$(nproc)"
status=0
for target in "$build"/*_fuzz; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/crash-$name-" "$corpus" "${seeds[@]}"; then
    status=1
  fi
done
exit $status
