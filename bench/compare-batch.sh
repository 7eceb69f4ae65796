#!/usr/bin/env bash
# How to run:
#   bench/compare-batch.sh [rounds]
# Times a whole batch of ours (the editor's batch run through vx-batch) beside
# the same work as a shell loop of Debian's luminance-hdr-cli, each as one
# timed process over all brackets (loading, processing and saving included),
# interleaved A, B, A, B (bench/interleave.sh), both pinned with taskset to
# the same processors with the same thread count. Prints each run, then per
# side the fastest and the median wall time and brackets per minute, the
# peak resident memory (GNU time's maximum resident set size) and ours over
# the peer per round; then, from our last run, the resident memory after the
# first set and after the last one (growth there would mean that something
# stays behind from set to set).
#
# The work: BRACKETS brackets of 3 exposures as 16-bit TIFF files (one
# bracket rendered by vx-bracket without shift or rotation, linked under a
# name per set, so both sides read the same bytes from the page cache).
# Ours: one batch job of every set with one preset (the default settings,
# written by the project document's own preset writer), JPEG output,
# without the job's noise reduction of the loaded images unless NR=1 (the
# peer reduces no noise; with it ours does much more work). The peer, once per bracket: luminance-hdr-cli --tmo reinhard02 -q QUALITY (its
# merge defaults: Debevec model, triangular weights, linear response,
# exposure values from the files' EXIF records; no alignment).
#
# The JPEG quality is the same on both sides; a batch job keeps it in tens
# (40 to 100), so QUALITY must be a multiple of 10 (default 90).
#
# luminance-hdr and time are benchmark-only dependencies, installed with
# apt-get through bench/lib/packages.sh when missing (needs root or sudo).
#
# Environment:
#   CORES    processors both sides are pinned to (taskset list, default: the
#            upper half of the processors; bench/lib/cores.sh)
#   THREADS  threads of both sides (default: the processors in CORES); ours
#            gets --threads (the image library's worker threads), the peer
#            OMP_NUM_THREADS (it has no thread option; its file loading runs
#            on threads of its own whatever the count)
#   LOAD_LIMIT, TRIES  a round in which a run met more than LOAD_LIMIT %
#            foreign load on CORES (default 10) is dropped and run again, at
#            most TRIES times (default 3)
#   BRACKETS number of brackets (default 20)
#   SIZE     bracket size WIDTHxHEIGHT (default 6000x4000; QUICK=1 makes it
#            1500x1000 for a quick run)
#   QUALITY  JPEG quality of both sides (default 90)
#   NR       1: ours with the job's noise reduction of the loaded images (on
#            in a new job); default 0, the same work as the peer
#   WORK     folder of the brackets, the preset, the outputs and the logs
#            (default $TMPDIR/vx-batch-compare)
#   NO_BUILD=1  builds nothing; the bench preset's tools must exist
#   LIMIT    seconds a whole batch may take before it is stopped (default 3600)
set -euo pipefail

work="$(realpath -m "${WORK:-${TMPDIR:-/tmp}/vx-batch-compare}")"

cd "$(dirname "$0")/.."

runs="${1:-2}"
# shellcheck source=bench/interleave.sh
. bench/interleave.sh
bench_cores
threads="$THREADS"
brackets="${BRACKETS:-20}"
if [ "${QUICK:-0}" = 1 ]; then
    size="${SIZE:-1500x1000}"
else
    size="${SIZE:-6000x4000}"
fi
quality="${QUALITY:-90}"
nr="${NR:-0}"
limit="${LIMIT:-3600}"

is_count() {
    [[ "$1" =~ ^[1-9][0-9]*$ ]]
}
is_count "$runs" || { echo "rounds must be a positive number, not '$runs'" >&2; exit 2; }
is_count "$brackets" || { echo "BRACKETS must be a positive number, not '$brackets'" >&2; exit 2; }
is_count "$limit" || { echo "LIMIT must be a positive number of seconds, not '$limit'" >&2; exit 2; }
if ! is_count "$quality" || [ "$quality" -lt 40 ] || [ "$quality" -gt 100 ] || [ $((quality % 10)) -ne 0 ]; then
    echo "QUALITY must be 40, 50, ... or 100 (a batch job keeps it in tens), not '$quality'" >&2
    exit 2
fi
case "$nr" in
    0) nr_text=off ;;
    1) nr_text=on ;;
    *) echo "NR must be 0 or 1, not '$nr'" >&2; exit 2 ;;
esac
if ! [[ "$size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    echo "SIZE must read WIDTHxHEIGHT, not '$size'" >&2
    exit 2
fi
width="${BASH_REMATCH[1]}"
height="${BASH_REMATCH[2]}"

packages=()
[ -x /usr/bin/time ] || packages+=(time)
command -v luminance-hdr-cli >/dev/null 2>&1 || packages+=(luminance-hdr)
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${packages[@]}"
peer=luminance-hdr-cli

bin=./build/bench/bench
if [ "${NO_BUILD:-0}" != 1 ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench --target vx-bracket vx-batch
fi
for tool in "$bin/vx-bracket" "$bin/vx-batch"; do
    if [ ! -x "$tool" ]; then
        echo "$tool is missing: build the bench preset" >&2
        exit 1
    fi
done

# The brackets, made once per size and count; a stamp written last marks
# them complete. Every set links the one rendered bracket under its own
# names, so each output gets its own name ("sNN_1_2_3.jpg").
sets="$work/sets-${width}x${height}-$brackets"
if [ ! -f "$sets/complete" ]; then
    echo "rendering a ${width} x ${height} bracket of 3 exposures, linked as $brackets sets into $sets"
    rm -rf "$sets" "$sets.partial"
    mkdir -p "$sets.partial/render"
    "$bin/vx-bracket" render "$sets.partial/render" "$width" "$height" 3 0 0 0 >/dev/null
    for ((b = 1; b <= brackets; ++b)); do
        for i in 1 2 3; do
            ln "$sets.partial/render/bracket_0$i.tif" "$(printf '%s/s%02d_%d.tif' "$sets.partial" "$b" "$i")"
        done
    done
    touch "$sets.partial/complete"
    mv "$sets.partial" "$sets"
fi
preset="$work/batch.vxh"
"$bin/vx-batch" --write-preset "$preset"

ours_out="$work/ours"
peer_out="$work/peer"
mkdir -p "$ours_out" "$peer_out"
ours_args=(--threads "$threads" --quality "$quality" --noise-reduction "$nr" --settings "$preset" --out "$ours_out")
last="$(printf 's%02d' "$brackets")"
for ((b = 1; b <= brackets; ++b)); do
    s="$(printf 's%02d' "$b")"
    ours_args+=(--set "$sets/${s}_1.tif" "$sets/${s}_2.tif" "$sets/${s}_3.tif")
done
# The peer's loop: one luminance-hdr-cli process per bracket, in turn; a
# failed bracket fails the loop.
peer_loop='out="$1" n="$2" q="$3" sets="$4"
for ((b = 1; b <= n; ++b)); do
    s="$(printf "s%02d" "$b")"
    luminance-hdr-cli --tmo reinhard02 -q "$q" -o "$out/$s.jpg" "$sets/${s}_1.tif" "$sets/${s}_2.tif" "$sets/${s}_3.tif" || exit 1
done'

IL_RUNS="$runs"
IL_LIMIT="$limit"
IL_DIR="$work/timings"

echo "load before: $(load_note)"
echo "peer: $("$peer" --version 2>/dev/null | grep -i version | head -n 1);" \
    "per bracket: OMP_NUM_THREADS=$threads QT_QPA_PLATFORM=offscreen $peer --tmo reinhard02 -q $quality -o OUT.jpg 3 TIFFs"
echo "ours: vx-batch --threads $threads --quality $quality --noise-reduction $nr (noise reduction $nr_text), one preset ($preset), one job of $brackets sets"
echo "$runs round(s), $brackets brackets of 3 x $width x $height 16-bit TIFF, JPEG quality $quality"

il_add "ours" "$ours_out/${last}_1_2_3.jpg" "$bin/vx-batch" "${ours_args[@]}"
il_add "luminance-hdr-cli" "$peer_out/$last.jpg" env OMP_NUM_THREADS="$threads" QT_QPA_PLATFORM=offscreen \
    bash -c "$peer_loop" peer-loop "$peer_out" "$brackets" "$quality" "$sets"
run_rounds
echo
report_rounds
echo
# Brackets per minute of every kept run: the fastest and the median.
for name in "${il_names[@]}"; do
    f="$IL_DIR/$name"
    if grep -q failed "$f" || [ ! -s "$f" ]; then
        continue
    fi
    awk -v n="$brackets" '{ print 60 * n / $1 }' "$f" | sort -g >"$IL_DIR/$name.bpm"
    printf '%-24s brackets per minute: best %.2f, median %.2f\n' "$name" \
        "$(tail -n 1 "$IL_DIR/$name.bpm")" "$(il_median <"$IL_DIR/$name.bpm")"
done
if [ -s "$IL_DIR/ours" ] && [ -s "$IL_DIR/luminance-hdr-cli" ] &&
    ! grep -q failed "$IL_DIR/ours" "$IL_DIR/luminance-hdr-cli"; then
    paste "$IL_DIR/ours" "$IL_DIR/luminance-hdr-cli" | awk '{
        printf "round %d: ours %.2f x the peer'"'"'s brackets per minute, peak memory ours / peer %.2f\n", NR, $5 / $1, $2 / $6 }'
fi
# Memory from set to set in our last run: resident and peak after the first
# and after the last set.
if [ -s "$IL_DIR/ours.log" ]; then
    grep ' set [0-9]* of [0-9]* done:' "$IL_DIR/ours.log" | awk '
        NR == 1 { first = $0 } { last = $0; n++ }
        END {
            if (n == 0) exit
            sub(/^ *[0-9.]+ /, "", first); sub(/^ *[0-9.]+ /, "", last)
            print "ours, last run: " first; print "ours, last run: " last }'
fi
echo "load after: $(load_note)"
[ "$il_failures" -eq 0 ]
