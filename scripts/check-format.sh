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
# One clang-format process per batch of files, batches side by side: a
# process per file spent most of the check starting processes. A file that
# needs formatting is named in the tool's own "error:" lines.
report="$(printf '%s\n' $files | while read -r f; do [ -f "$f" ] && echo "$f"; done |
  xargs -r -P "$(nproc)" -n 50 "$fmt" --dry-run --Werror 2>&1 >/dev/null | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u || true)"
if [ -n "$report" ]; then
  echo "$report" | sed 's/^/not formatted: /'
  echo "run: $fmt -i <file>"
  exit 1
fi
echo "check-format: ok"
