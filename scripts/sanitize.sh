#!/usr/bin/env bash
# Builds nolt and its whole test suite with clang under sanitizers and runs it,
# each sanitizer set in a build directory of its own:
#   address,undefined  AddressSanitizer (leaks included) and
#                      UndefinedBehaviorSanitizer, in build-asan
#   thread             ThreadSanitizer, in build-tsan
# Installs clang and its sanitizer runtimes when missing. Any finding fails
# the run.
# Usage: scripts/sanitize.sh [address,undefined|thread ...]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh clang libclang-rt-14-dev ninja-build

sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(address,undefined thread)

jobs=$(nproc)

for set in "${sets[@]}"; do
  case $set in
    address,undefined) build=build-asan ;;
    thread) build=build-tsan ;;
    *) echo "sanitize.sh: unknown sanitizer set '$set' (address,undefined or thread)" >&2; exit 2 ;;
  esac

  echo "sanitize.sh: $set in $build"
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNOLT_WERROR=ON -DNOLT_SANITIZE="$set"
  cmake --build "$build" -j "$jobs"

  # Every report ends the process with a non-zero status, so the test fails.
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_invalid_pointer_pairs=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
done
