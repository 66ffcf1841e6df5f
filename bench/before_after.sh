#!/usr/bin/env bash
# Measures the library before and after a change in one run: builds nolt_bench
# for a base revision and for the work tree, then runs the two binaries
# alternately (before, after, before, after, ...) on tmpfs, one round each
# time, and prints every round's lines per second as a ratio to the write(2)
# floor of the same run, then the medians.
# Usage: bench/before_after.sh [rounds] [base-revision] [build-dir]
#        (defaults: 15 rounds, c924b28, build-before-after)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
base=${2:-c924b28}
build=${3:-build-before-after}
root=$PWD

bash scripts/deps.sh libspdlog-dev
mkdir -p "$build"
build=$(cd "$build" && pwd)
configure() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DNOLT_BUILD_BENCH=ON -DNOLT_BUILD_TESTS=OFF \
    -DNOLT_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$2" -j "${NOLT_JOBS:-8}" --target nolt_bench >/dev/null
}
rm -rf "$build/before-src"
mkdir -p "$build/before-src"
git archive "$base" | tar -x -C "$build/before-src"
configure "$build/before-src" "$build/before"
configure "$root" "$build/after"

args=(--no-disk --scenarios plain --contenders clog,global,write --threads 1,4,8 --rounds 1)
out=$build/rounds.txt
: >"$out"
for ((r = 1; r <= rounds; ++r)); do
  for side in before after; do
    "$build/$side/bench/nolt_bench" "${args[@]}" 2>/dev/null |
      awk -v side="$side" -v round="$r" -F'|' '
        /lines per second/ { rates = 1 }
        /^### Heap/ { rates = 0 }
        rates && /^\| nolt CLog::info \|/ { for (i = 3; i <= 5; ++i) clog[i] = $i + 0 }
        rates && /^\| nolt nolt_string/ { for (i = 3; i <= 5; ++i) glob[i] = $i + 0 }
        rates && /^\| floor: write\(2\)/ { for (i = 3; i <= 5; ++i) floor_[i] = $i + 0 }
        END {
          printf "%s %d", side, round
          for (i = 3; i <= 5; ++i) printf " %.3f %.3f", clog[i] / floor_[i], glob[i] / floor_[i]
          printf "\n"
        }' >>"$out"
  done
  echo -n . >&2
done
echo >&2

# Medians per side and column: CLog and nolt_string at 1, 4 and 8 threads.
echo "| ratio to the write(2) floor, median of $rounds interleaved rounds | 1 thread | 4 threads | 8 threads |"
echo "|---|---:|---:|---:|"
for side in before after; do
  for what in clog global; do
    name="CLog::info"
    [ "$what" = global ] && name="nolt_string + logger()"
    line="| $name, $side ($([ "$side" = before ] && echo "$base" || git rev-parse --short HEAD)) |"
    for t in 0 1 2; do
      col=$((3 + 2 * t))
      [ "$what" = global ] && col=$((col + 1))
      m=$(awk -v side="$side" -v c="$col" '$1 == side { print $c }' "$out" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
      line="$line $m |"
    done
    echo "$line"
  done
done
echo
echo "Every round: $out"
