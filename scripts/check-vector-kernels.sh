#!/usr/bin/env bash
# The vector kernels must build with clang as well as with GCC: the fuzz
# build compiles them with clang, which refuses code GCC takes (a 256- or
# 512-bit vector passed by value from a function compiled without that
# vector extension, such as a lambda without the target attribute of the
# function around it; an intrinsic called where its target is missing).
#
# A kernel source is one with a target attribute or an intrinsics header, or
# one that includes a kernel header. Each is translated with clang to IR and
# no further: clang makes those checks while it emits IR, after a
# syntax-only pass, and no machine code is made. New kernel files are found
# by what they contain, wherever they lie.
#
# Usage: check-vector-kernels.sh [ROOT]   (ROOT defaults to the repository)
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
if [ -z "$cxx" ]; then echo "check-vector-kernels: clang++ not found"; exit 1; fi
cd "$root"

# Every source below the root but the build trees and dot folders.
mapfile -t sources < <(find . \( -path ./build -o -path './.*' \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' \) -print | sed 's|^\./||' | sort)
[ ${#sources[@]} -eq 0 ] && { echo "check-vector-kernels: no sources"; exit 0; }

marks='__attribute__\(\(target\(|\[\[gnu::target\(|^\s*#\s*include\s*<[a-z0-9]*intrin\.h>'
kernels="$(grep -lE "$marks" "${sources[@]}" || true)"
# A source that includes a kernel header is a kernel source too (until no
# more are found: a header may include another).
while :; do
  headers="$(grep -vE '\.cpp$' <<<"$kernels" || true)"
  [ -z "$headers" ] && break
  includers="$(grep -lF -f <(sed 's|.*|#include "&"|' <<<"$headers") "${sources[@]}" || true)"
  more="$(sort -u <<<"$kernels"$'\n'"$includers" | sed '/^$/d')"
  [ "$more" = "$(sort -u <<<"$kernels" | sed '/^$/d')" ] && break
  kernels="$more"
done
mapfile -t units < <(grep -E '\.cpp$' <<<"$kernels" || true)
if [ ${#units[@]} -eq 0 ]; then echo "check-vector-kernels: no kernel sources"; exit 0; fi

# The build's language and warning options, no -march: each function names
# its own target.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
export cxx logs
printf '%s\n' "${units[@]}" | xargs -r -P "$(nproc)" -I{} sh -c '
  log="$logs/$(printf %s "$1" | tr / _)"
  "$cxx" -std=c++20 -Wall -Wextra -ffp-contract=off -I. -S -emit-llvm -o /dev/null "$1" >"$log" 2>&1 \
    || mv "$log" "$log.failed"' _ {}
failed=0
for f in "${units[@]}"; do
  log="$logs/$(printf %s "$f" | tr / _).failed"
  if [ -f "$log" ]; then
    echo "not accepted by clang: $f"
    cat "$log"
    failed=$((failed + 1))
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "check-vector-kernels: $failed of ${#units[@]} kernel sources fail with $cxx"
  exit 1
fi
echo "check-vector-kernels: ok (${#units[@]} sources)"
