#!/usr/bin/env bash
# The processing core (image/, tasks/) must build and run headless: it may
# not include a Qt header.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=()
for d in image tasks; do [ -d "$d" ] && dirs+=("$d"); done
[ ${#dirs[@]} -eq 0 ] && exit 0
if hits=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]+|Qt[A-Za-z]*/)' "${dirs[@]}" --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.inl'); then
  echo "Qt headers included in the processing core:"
  echo "$hits"
  exit 1
fi
echo "check-no-qt-in-core: ok"
