#!/usr/bin/env bash
# Quick check of the benchmark programs: runs each one briefly and fails
# when any of them exits with anything but 0 (a crash while the program
# ends included), so that a broken program shows up before a long run.
#
# A Google Benchmark program runs only the first benchmark it lists, with
# the shortest minimum time; the two OpenCV comparisons (built with
# VX_BENCH_OPENCV=ON) run one repetition on a few rows. Every run is stopped
# after LIMIT seconds (default 300).
#
# Usage: bench/check-bench.sh [PROGRAM ...]
# Without arguments: every benchmark program of bench/*.cpp found in
# build/bench/bench (build them first: cmake --build --preset bench). The
# bench preset's target check-bench builds them and runs this script.
set -uo pipefail

limit="${LIMIT:-300}"
programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
    root="$(cd "$(dirname "$0")/.." && pwd)"
    for src in "$root"/bench/*.cpp; do
        exe="$root/build/bench/bench/$(basename "$src" .cpp)"
        [ -x "$exe" ] && programs+=("$exe")
    done
    if [ "${#programs[@]}" -eq 0 ]; then
        echo "no benchmark program in $root/build/bench/bench: build the bench preset first" >&2
        exit 1
    fi
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
failed=()
for exe in "${programs[@]}"; do
    name="$(basename "$exe")"
    first=""
    case "$name" in
        BenchOpenCvCompare) args=(--repeat=1 --peer-rows=16) ;;
        BenchSurfaceBlurOpenCv) args=(--repeat=1 --peer-rows=16 --max-d=5) ;;
        *)
            first="$(timeout "$limit" "$exe" --benchmark_list_tests=true 2>/dev/null | head -n 1)"
            if [ -z "$first" ]; then
                echo "$name: lists no benchmark"
                failed+=("$name")
                continue
            fi
            # The name as a regular expression that matches only itself.
            pattern="^$(printf '%s' "$first" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$"
            args=(--benchmark_filter="$pattern" --benchmark_min_time=0.001)
            ;;
    esac
    start="$(date +%s.%N)"
    status=0
    timeout "$limit" "$exe" "${args[@]}" >"$log" 2>&1 || status=$?
    seconds="$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')"
    # A filter that matches nothing also ends with 0: the benchmark must
    # have reported.
    if [ "$status" -eq 0 ] && [ -n "$first" ] && ! grep -qF -- "$first" "$log"; then
        echo "FAILED  $name: $first did not run; end of its output:"
        tail -n 15 "$log" | sed 's/^/    /'
        failed+=("$name")
    elif [ "$status" -eq 0 ]; then
        echo "ok      $name: $first (${seconds} s)"
    else
        echo "FAILED  $name: exit status $status after ${seconds} s; end of its output:"
        tail -n 15 "$log" | sed 's/^/    /'
        failed+=("$name")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "${#failed[@]} of ${#programs[@]} benchmark programs failed: ${failed[*]}"
    exit 1
fi
echo "all ${#programs[@]} benchmark programs ran and exited 0"
