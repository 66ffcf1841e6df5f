#!/usr/bin/env bash
# Checks scripts/ctest-wine-retry.sh on small ctest projects whose tests
# imitate wine's crash at exit (a passing GoogleTest result, then SIGSEGV or
# SIGKILL) and other failures: only the crash is run again, at most twice,
# the retries are counted, and everything else fails.
#
# Usage: ctest_retry_check.sh path/to/ctest-wine-retry.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Kinds of test: ok; crash_once (passes, then SIGSEGV on its first run
# only); killed_once (the same with SIGKILL); crash_always; failed_then_crash
# (a GoogleTest failure, then SIGSEGV); failed_then_killed (the same with
# SIGKILL); passed_exit1 (passes, then exit code 1); crash_silent (SIGSEGV
# with no result); killed_silent (SIGKILL with no result).
make_project() {
  local dir=$1
  shift
  mkdir -p "$dir"
  {
    echo 'cmake_minimum_required(VERSION 3.20)'
    echo 'project(retry_check NONE)'
    echo 'enable_testing()'
    for kind in "$@"; do
      echo "add_test(NAME Suite.$kind COMMAND sh \${CMAKE_CURRENT_SOURCE_DIR}/fake.sh $kind \${CMAKE_CURRENT_BINARY_DIR})"
    done
  } >"$dir/CMakeLists.txt"
  cat >"$dir/fake.sh" <<'FAKE'
runs=$2/$1.runs
echo run >>"$runs"
passed() { echo '[==========] 1 test from 1 test suite ran.'; echo '[  PASSED  ] 1 test.'; }
case $1 in
  ok) passed ;;
  crash_once) passed; [ "$(wc -l <"$runs")" -gt 1 ] || kill -SEGV $$ ;;
  killed_once) passed; [ "$(wc -l <"$runs")" -gt 1 ] || kill -KILL $$ ;;
  crash_always) passed; kill -SEGV $$ ;;
  failed_then_crash) echo '[  FAILED  ] Suite.Case'; kill -SEGV $$ ;;
  failed_then_killed) echo '[  FAILED  ] Suite.Case'; kill -KILL $$ ;;
  passed_exit1) passed; exit 1 ;;
  crash_silent) kill -SEGV $$ ;;
  killed_silent) kill -KILL $$ ;;
esac
FAKE
  cmake -S "$dir" -B "$dir/build" >/dev/null
}

# expect NAME STATUS RETRIES [KIND=RUNS...]
expect() {
  local name=$1 want_status=$2 want_retries=$3
  shift 3
  local dir=$work/$name out status
  out=$(bash "$script" "$dir/build" 2>&1)
  status=$?
  local retries
  retries=$(sed -n 's/^nolt-win32: \([0-9]*\) retries.*/\1/p' <<<"$out")
  if [ "$status" != "$want_status" ] || [ "$retries" != "$want_retries" ]; then
    echo "$name: exit $status and '$retries' retries, expected exit $want_status and $want_retries"
    echo "$out"
    failures=$((failures + 1))
  fi
  local pair kind runs
  for pair in "$@"; do
    kind=${pair%=*}
    runs=$(cat "$dir/build/$kind.runs" 2>/dev/null | wc -l)
    if [ "$runs" != "${pair#*=}" ]; then
      echo "$name: $kind ran $runs times, expected ${pair#*=}"
      failures=$((failures + 1))
    fi
  done
}

make_project "$work/clean" ok
make_project "$work/retried" ok crash_once
make_project "$work/killed" ok killed_once crash_once
make_project "$work/keeps" ok crash_always
make_project "$work/failed" crash_once failed_then_crash
make_project "$work/exit1" passed_exit1
make_project "$work/silent" crash_silent
make_project "$work/killed_failed" failed_then_killed
make_project "$work/killed_silent" killed_silent

expect clean 0 0 ok=1
expect retried 0 1 ok=1 crash_once=2
expect killed 0 2 ok=1 killed_once=2 crash_once=2
expect keeps 1 2 ok=1 crash_always=3
# With another failure nothing is run again: the run fails anyway.
expect failed 1 0 crash_once=1 failed_then_crash=1
expect exit1 1 0 passed_exit1=1
expect silent 1 0 crash_silent=1
expect killed_failed 1 0 failed_then_killed=1
expect killed_silent 1 0 killed_silent=1

exit $((failures > 0))
