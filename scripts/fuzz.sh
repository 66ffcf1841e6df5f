#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang, ASan and UBSan, and runs
# each for a bounded time (installs clang and its fuzzer runtime first); then
# the format target with UBSan alone, under which the formatter takes its
# word-at-a-time path.
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir]
# A crash leaves its input as <build-dir>[-undefined]/crash-<target>-*;
# replay it with <build-dir>[-undefined]/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${2:-build-fuzz}
bash scripts/deps.sh clang-14 libclang-rt-14-dev
status=0
# Runs the targets of build folder $1 matching $2 for `seconds` each.
run_targets() {
  for target in "$1"/$2; do
    name=$(basename "$target")
    corpus="$1/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    echo "== $name ($(basename "$1")): ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$1/crash-$name-" "$corpus" "${seeds[@]}"; then
      status=1
    fi
  done
}
cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14
cmake --build "$build" -j "$(nproc)"
run_targets "$build" '*_fuzz'
# The formatter once more without AddressSanitizer, where it copies text a
# word at a time.
cmake -S fuzz -B "$build-undefined" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DNOLT_FUZZ_SANITIZERS=undefined
cmake --build "$build-undefined" -j "$(nproc)" --target format_fuzz
run_targets "$build-undefined" format_fuzz
exit $status
