#!/usr/bin/env bash
# How to run:
#   bench/compare-chain-threads.sh [rounds]
# Our whole processing chain beside luminance-hdr-cli --tmo reinhard02 -q 95
# on the 3-exposure 24-megapixel bracket, at several thread counts in one
# run: for each count N, bench/compare-chain.sh times both, interleaved,
# pinned to the same N processors (the upper N of the machine) and given N
# threads each. Then one table: per count, each side's fastest and median
# wall time, median processor time (user + system) and peak resident
# memory, ours over the peer's wall time per round and their median (below
# 1: ours is faster), and the processor's model.
#
# Environment:
#   COUNTS     thread counts (default "1 4 8"; each at most the processors
#              online)
#   CORES_<N>  processors the runs with N threads are pinned to (taskset
#              list; default the upper N processors)
#   LOAD_LIMIT, TRIES, INPUTS, SIZE, WORK, VX_CHAIN, NO_BUILD, LIMIT  as
#              for bench/compare-chain.sh (only the first of INPUTS' kinds
#              goes into the table)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
runs="${1:-3}"
read -r -a counts <<<"${COUNTS:-1 4 8}"
online="$(getconf _NPROCESSORS_ONLN)"
work="$(realpath -m "${WORK:-${TMPDIR:-/tmp}/vx-chain-compare}")"
case "${INPUTS:-tiff}" in
    jpeg) kind=jpg ;;
    *) kind=tif ;;
esac
for n in "${counts[@]}"; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]] || [ "$n" -gt "$online" ]; then
        echo "COUNTS must hold thread counts from 1 to $online, not '$n'" >&2
        exit 2
    fi
done

results="$work/threads"
rm -rf "$results"
mkdir -p "$results"
failures=0
first=1
for n in "${counts[@]}"; do
    var="CORES_$n"
    cores="${!var:-$((online - n))-$((online - 1))}"
    echo "=== $n thread(s) on processors $cores"
    status=0
    # The first count builds what is missing; the others take it as it is.
    env CORES="$cores" THREADS="$n" TMOS=reinhard02 SINGLE=0 WORK="$work" \
        NO_BUILD="$([ "$first" = 1 ] && echo "${NO_BUILD:-0}" || echo 1)" \
        "$here/compare-chain.sh" "$runs" || status=$?
    first=0
    [ "$status" -eq 0 ] || failures=$((failures + 1))
    mkdir -p "$results/$n"
    for name in ours reinhard02; do
        if [ -f "$work/timings-$kind/$name" ]; then
            cp "$work/timings-$kind/$name" "$results/$n/$name"
        else
            echo failed >"$results/$n/$name"
        fi
    done
    echo
done

# Median of the numbers on stdin (even counts: mean of the middle two).
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Fastest wall, median wall, median processor seconds and peak MiB of a
# timing file ("wall-seconds peak-KiB user-seconds system-seconds" lines).
summary() {
    printf '%s %s %s %s' \
        "$(awk '{ print $1 }' "$1" | sort -g | head -n 1)" \
        "$(awk '{ print $1 }' "$1" | median)" \
        "$(awk '{ print $3 + $4 }' "$1" | median)" \
        "$(awk '{ if ($2 > m) m = $2 } END { print m / 1024 }' "$1")"
}

echo "processor: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1) ($online online)"
echo "chain (ours) against luminance-hdr-cli --tmo reinhard02 -q 95 (peer), $kind inputs, $runs round(s) a count"
printf '%-7s | %-32s | %-32s | %s\n' "" "ours: wall min / median, cpu, peak" "peer: wall min / median, cpu, peak" \
    "ours / peer wall: per round; median"
for n in "${counts[@]}"; do
    a="$results/$n/ours" b="$results/$n/reinhard02"
    if grep -q failed "$a" "$b" || [ ! -s "$a" ] || [ ! -s "$b" ]; then
        printf '%-7s | %s\n' "$n thr" "no complete rounds (see the runs above)"
        continue
    fi
    read -r amin amed acpu apeak <<<"$(summary "$a")"
    read -r bmin bmed bcpu bpeak <<<"$(summary "$b")"
    ratios="$(paste "$a" "$b" | awk '{ printf "%.3f\n", $1 / $5 }')"
    printf '%-7s | %6.2f / %6.2f s %7.2f s %6.0f MiB | %6.2f / %6.2f s %7.2f s %6.0f MiB | %s; %.3f\n' "$n thr" \
        "$amin" "$amed" "$acpu" "$apeak" "$bmin" "$bmed" "$bcpu" "$bpeak" "$(echo "$ratios" | paste -sd ' ')" \
        "$(echo "$ratios" | median)"
done
[ "$failures" -eq 0 ]
