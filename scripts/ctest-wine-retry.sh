#!/usr/bin/env bash
# Runs the tests of a build directory whose programs run under wine, and runs
# again only the tests that wine itself killed at exit.
#
# wine 8.0 sometimes kills a program at its exit, after the program printed
# its result: when a thread it created a few milliseconds earlier is still
# starting (GoogleTest's watcher thread after a skip, a sink's worker), wine's
# SIGQUIT handler runs on a thread whose TEB has no %gs selector yet and the
# process dies with SIGSEGV (exit 139). A plain Win32 program shows it too.
# Less often (2 in 40 runs of a test program whose file sink's worker is
# alive at exit) the host process is killed with SIGKILL instead, a few
# hundred milliseconds after its result: a Windows program cannot send a
# host signal itself, so this too is wine ending the process.
# A test is run again (twice at most) only when it ended with one of these
# signatures: ctest reports SEGFAULT or "Subprocess killed", and its output
# holds GoogleTest's passing result and no failure. The retries are counted
# and printed; any other failure, or a test that keeps crashing, fails the
# run.
#
# Usage: scripts/ctest-wine-retry.sh build-dir [ctest options for the first run]
set -euo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  sed -n 's/^# Usage: /Usage: /p' "$0" >&2
  exit 2
fi
build=$1
shift
log=$build/Testing/Temporary/LastTest.log
failed_list=$build/Testing/Temporary/LastTestsFailed.log

# Whether the output of the test `name` in LastTest.log shows a passing
# GoogleTest result and no failure.
passed_before_exit() {
  awk -v name="$1" '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); mine = ($0 == name); next }
    mine && /^\[  PASSED  \] / { passed = 1 }
    mine && /^\[  FAILED  \] / { failed = 1 }
    END { exit !(passed && !failed) }' "$log"
}

# Runs ctest with the given options. Afterwards `crashed` lists, as
# number:name, the failed tests with the signature, and `others` counts the
# other failures.
run_ctest() {
  local summary number name status=0
  summary=$(mktemp)
  rm -f "$log" "$failed_list"
  ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" | tee "$summary" || status=$?
  crashed=()
  others=0
  if [ "$status" -ne 0 ]; then
    # A run that fails without a list of failed tests failed before any test.
    [ -s "$failed_list" ] || others=1
    while IFS=: read -r number name; do
      if grep -Eq "^[[:space:]]*$number - .* \((SEGFAULT|Subprocess killed)\)$" "$summary" &&
        passed_before_exit "$name"; then
        crashed+=("$number:$name")
      else
        others=$((others + 1))
      fi
    done < <(cat "$failed_list" 2>/dev/null)
  fi
  rm -f "$summary"
}

retries=0
names=()
run_ctest "$@"
for attempt in 1 2; do
  [ "$others" -eq 0 ] && [ ${#crashed[@]} -gt 0 ] || break
  for entry in "${crashed[@]}"; do
    retries=$((retries + 1))
    names+=("${entry#*:}")
    echo "nolt-win32: ${entry#*:} passed, then wine died at its exit (SIGSEGV or SIGKILL); running it again ($attempt of 2)"
  done
  # -I start,end,stride,number...: exactly these tests.
  run_ctest -I "0,0,0,$(printf '%s\n' "${crashed[@]}" | cut -d: -f1 | paste -sd,)"
done
echo "nolt-win32: $retries retries after wine's crash at exit${names[*]:+ (${names[*]})}"
if [ "$others" -ne 0 ] || [ ${#crashed[@]} -ne 0 ]; then
  echo "nolt-win32: tests failed" >&2
  exit 1
fi
