#!/usr/bin/env bash
# Checks that C++ sources follow .clang-format (clang-format 14).
# With VX_FORMAT_BASE=<commit> only files changed since that commit are
# checked; otherwise every tracked source is.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$fmt" ]; then echo "check-format: clang-format not found"; exit 1; fi
if [ -n "${VX_FORMAT_BASE:-}" ]; then
  files=$(git diff --name-only --diff-filter=ACMR "$VX_FORMAT_BASE" -- '*.h' '*.cpp' '*.hpp' '*.inl' || true)
else
  files=$(git ls-files -- '*.h' '*.cpp' '*.hpp' '*.inl' 2>/dev/null || true)
fi
[ -z "$files" ] && { echo "check-format: nothing to check"; exit 0; }
bad=0
for f in $files; do
  [ -f "$f" ] || continue
  if ! "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
if [ $bad -ne 0 ]; then echo "run: $fmt -i <file>"; exit 1; fi
echo "check-format: ok"
