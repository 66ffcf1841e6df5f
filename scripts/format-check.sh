#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format makes of
# it with the committed .clang-format. Lists every offending file.
# Usage: scripts/format-check.sh        (fix with: clang-format -i <file>)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh clang-format

dirs=(include src tests examples bench fuzz)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${dirs[@]}" | grep -E '\.(h|hpp|cc|cpp)$' || true)
else
  mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.cpp' \) 2>/dev/null | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "format-check.sh: no C++ sources found" >&2
  exit 1
fi

bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -ne 0 ]; then
  echo "format-check.sh: ${#bad[@]} of ${#files[@]} files need clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format-check.sh: ${#files[@]} files formatted"
