#!/usr/bin/env bash
# Times our shrinking of a 24-megapixel 16-bit TIFF file beside vips reduce
# with its lanczos3 kernel, whose support widens with the shrink factor as
# ours does (unlike a fixed-window resize), each as a whole process: load the
# same LZW file, shrink each side by the same factor, save an uncompressed
# 16-bit TIFF. Ours: vx-codec resize (the resize task's 4-lobe Lanczos
# kernel). Runs are interleaved round after round and pinned with taskset to
# the same processors with the same thread count; prints each run, per
# program the fastest and the median wall time, the median processor time
# and the peak resident memory, and ours over vips per round (below 1: ours
# is faster) with their minimum and median.
#
# libvips-tools and time are benchmark-only dependencies: installed when
# missing (needs root or sudo).
#
# Usage: bench/compare-resize.sh [rounds]
# Environment: CORES, THREADS, LOAD_LIMIT, TRIES (bench/lib/cores.sh: by
# default the upper half of the processors, as many threads; ours gets
# VX_THREADS, vips VIPS_CONCURRENCY; rounds under foreign load are dropped),
# FACTORS (shrink factors, default "2 4 8"), WORK (folder of the input and
# the timings, default a new temporary one), LIMIT (seconds a run may take,
# default 300).
set -euo pipefail

cd "$(dirname "$0")/.."
runs="${1:-3}"
# shellcheck source=bench/interleave.sh
. bench/interleave.sh
bench_cores
threads="$THREADS"
limit="${LIMIT:-300}"
read -r -a factors <<<"${FACTORS:-2 4 8}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "rounds must be a positive number, not '$runs'" >&2; exit 2; }

missing=()
command -v vips >/dev/null 2>&1 || missing+=(libvips-tools)
[ -x /usr/bin/time ] || missing+=(time)
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${missing[@]}"

cmake --preset bench >/dev/null
cmake --build --preset bench --target vx-bracket vx-codec

tools="$(pwd)/build/bench/bench"
if [ -n "${WORK:-}" ]; then
    work="$(realpath -m "$WORK")"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi
if [ ! -f "$work/bracket/complete" ]; then
    rm -rf "$work/bracket"
    mkdir -p "$work/bracket"
    "$tools/vx-bracket" render "$work/bracket" 6000 4000 3 0 0 0 >/dev/null
    touch "$work/bracket/complete"
fi
input="$work/bracket/bracket_02.tif"

echo "load before: $(load_note)"
echo "$(vips --version), input $input"

IL_RUNS="$runs"
IL_LIMIT="$limit"
failures=0
for f in "${factors[@]}"; do
    echo
    echo "shrink factor $f"
    il_names=() il_outs=() il_cmds=()
    IL_DIR="$work/timings-$f"
    il_add ours "$work/ours-$f.tif" env VX_THREADS="$threads" "$tools/vx-codec" resize "$input" "$work/ours-$f.tif" "$f"
    il_add vips "$work/vips-$f.tif" env VIPS_CONCURRENCY="$threads" \
        vips reduce "$input" "$work/vips-$f.tif" "$f" "$f" --kernel lanczos3
    run_rounds
    failures=$((failures + il_failures))
    echo
    report_rounds
done
echo "load after: $(load_note)"
[ "$failures" -eq 0 ]
