#!/usr/bin/env bash
# The clang check of the vector kernels fails on each planted kernel that
# only GCC takes, wherever it lies and however it is reached (its own source
# or a header it includes through another), names the file that fails, and
# passes kernels that name their targets and sources in the build trees.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
check="$here/check-vector-kernels.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

prelude='#include <immintrin.h>
#define VX_AVX2 __attribute__((target("avx2")))
VX_AVX2 static inline void Store(int* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }'
# Vector code in a lambda that carries its caller's target.
good="$prelude
VX_AVX2 void Run(int* p)
{
    const __m256i v = _mm256_set1_epi32(1);
    auto store = [&](int* q) VX_AVX2 { Store(q, v); };
    store(p);
}"
# A lambda without the target passing a vector by value.
lambda="$prelude
VX_AVX2 void Run(int* p)
{
    const __m256i v = _mm256_set1_epi32(1);
    auto store = [&](int* q) { Store(q, v); };
    store(p);
}"
# An intrinsic in a function without a target.
untargeted="$prelude
void Run(int* p) { Store(p, _mm256_setzero_si256()); }"

# files (name=content, ;-separated) | the file the report names, or "pass"
cases=(
  "image/kernels/GoodAvx2.cpp=good|pass"
  "image/kernels/LambdaAvx2.cpp=lambda|image/kernels/LambdaAvx2.cpp"
  "tasks/planted/UntargetedAvx2.cpp=untargeted|tasks/planted/UntargetedAvx2.cpp"
  "image/kernels/PlantedAvx2.h=lambda-inline;image/kernels/PlantedRows.h=include-planted;image/effects/Planted.cpp=use-rows|image/effects/Planted.cpp"
  "build/asan/LambdaAvx2.cpp=lambda;image/kernels/GoodAvx2.cpp=good|pass"
)
content() {
  case "$1" in
    good) echo "$good" ;;
    lambda) echo "$lambda" ;;
    untargeted) echo "$untargeted" ;;
    lambda-inline) echo "#pragma once"; sed 's/^VX_AVX2 void Run/VX_AVX2 inline void Run/' <<<"$lambda" ;;
    include-planted) printf '#pragma once\n#include "image/kernels/PlantedAvx2.h"\n' ;;
    use-rows) printf '#include "image/kernels/PlantedRows.h"\nvoid Use(int* p) { Run(p); }\n' ;;
  esac
}
for c in "${cases[@]}"; do
  IFS='|' read -r files expected <<<"$c"
  tree="$work/tree"
  rm -rf "$tree"
  IFS=';' read -ra planted <<<"$files"
  for p in "${planted[@]}"; do
    mkdir -p "$tree/$(dirname "${p%%=*}")"
    content "${p#*=}" >"$tree/${p%%=*}"
  done
  if bash "$check" "$tree" >"$work/out.txt" 2>&1; then got=pass; else got=fail; fi
  if [ "$expected" = pass ] && [ "$got" != pass ]; then
    echo "FAIL: $files: expected pass"
    cat "$work/out.txt"
    failures=$((failures + 1))
  elif [ "$expected" != pass ] && { [ "$got" != fail ] || ! grep -qx "not accepted by clang: $expected" "$work/out.txt"; }; then
    echo "FAIL: $files: expected a report on $expected, got $got"
    cat "$work/out.txt"
    failures=$((failures + 1))
  fi
done

echo "$(( ${#cases[@]} - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
