#!/usr/bin/env bash
# How to run:
#   bench/compare-chain.sh [rounds]
# Times our whole processing chain beside Debian's luminance-hdr-cli on the
# same 3-exposure 24-megapixel bracket, each as a whole process (loading and
# saving included), interleaved: every round runs ours with all threads,
# each peer operator with the same thread count and ours with one thread,
# one after the other, all pinned with taskset to the same processors. Prints
# each run, then per program the fastest and the median wall time, the median
# processor time and the peak resident memory, ours over each peer per round
# (below 1: ours is faster) with their minimum and median, and our speed-up
# from one thread to all of them.
#
# Ours: vx-chain (load the exposures, no alignment, merge and fusion, tone
# mapping, default smoothing and softness, conversion, JPEG of quality 95).
# The peer: luminance-hdr-cli merging the same files without alignment or
# anti-ghosting (its defaults: Debevec model, triangular weights, linear
# response; exposure values from the files' EXIF records), one tone-mapping
# operator, JPEG of quality 95: reinhard02 (a global curve: little more than
# its merge and file handling) and mantiuk06 (its default, like ours a
# local-contrast operator).
#
# The bracket is rendered once by vx-bracket without shift or rotation (the
# chain does not align) as 16-bit TIFF files, and copied to 8-bit JPEG files
# of quality 95 by vx-codec (the EXIF record goes along); INPUTS chooses
# which are timed. Both stay in WORK for later runs.
#
# luminance-hdr and time are benchmark-only dependencies: installed with
# apt-get when missing if this user is root or has password-less sudo;
# otherwise the peer is skipped (and without /usr/bin/time nothing is timed).
#
# Environment:
#   CORES    processors every run is pinned to (taskset list, default: the
#            upper half of the processors; bench/lib/cores.sh)
#   THREADS  threads of every multi-threaded run (default: the processors in
#            CORES); ours gets --threads, the peer OMP_NUM_THREADS (its file
#            loading runs on threads of its own whatever the count)
#   LOAD_LIMIT, TRIES  a round in which a run met more than LOAD_LIMIT %
#            foreign load on CORES (default 10) is dropped and run again, at
#            most TRIES times (default 3)
#   TMOS     the peer's operators (default "reinhard02 mantiuk06")
#   INPUTS   tiff, jpeg or both (default tiff)
#   SIZE     bracket size WIDTHxHEIGHT (default 6000x4000)
#   SINGLE   1 (default) also times ours on one thread for the speed-up; 0 not
#   WORK     folder of the bracket and the results (default
#            $TMPDIR/vx-chain-compare); each program's last output JPEG and
#            log stay there
#   VX_CHAIN our chain program (default build/bench/bench/vx-chain, built here)
#   BASE_CHAIN  another build of our chain program (say, of the main branch)
#            timed in the same rounds as "ours-base", to weigh a change
#   NO_BUILD=1  builds nothing; the bench preset's tools must exist
#   LIMIT    seconds a run may take before it is stopped (default 900)
set -euo pipefail

# Paths given relative to the caller's folder, resolved before leaving it.
chain_override=""
if [ -n "${VX_CHAIN:-}" ]; then
    chain_override="$(realpath -m "$VX_CHAIN")"
fi
base_chain=""
if [ -n "${BASE_CHAIN:-}" ]; then
    base_chain="$(realpath -m "$BASE_CHAIN")"
fi
work="$(realpath -m "${WORK:-${TMPDIR:-/tmp}/vx-chain-compare}")"

cd "$(dirname "$0")/.."

runs="${1:-3}"
# shellcheck source=bench/interleave.sh
. bench/interleave.sh
bench_cores
threads="$THREADS"
read -r -a tmos <<<"${TMOS:-reinhard02 mantiuk06}"
single="${SINGLE:-1}"
inputs="${INPUTS:-tiff}"
size="${SIZE:-6000x4000}"
limit="${LIMIT:-900}"

is_count() {
    [[ "$1" =~ ^[1-9][0-9]*$ ]]
}
is_count "$runs" || { echo "runs must be a positive number, not '$runs'" >&2; exit 2; }
is_count "$limit" || { echo "LIMIT must be a positive number of seconds, not '$limit'" >&2; exit 2; }
if ! [[ "$size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    echo "SIZE must read WIDTHxHEIGHT, not '$size'" >&2
    exit 2
fi
width="${BASH_REMATCH[1]}"
height="${BASH_REMATCH[2]}"
case "$inputs" in
    tiff) variants=(tif) ;;
    jpeg) variants=(jpg) ;;
    both) variants=(tif jpg) ;;
    *) echo "INPUTS must be tiff, jpeg or both, not '$inputs'" >&2; exit 2 ;;
esac

# Runs a command as root: directly, or through sudo when it asks no password.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        sudo -n "$@"
    else
        return 1
    fi
}
can_install() {
    [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }
}
# Installs Debian packages quietly; on failure shows the end of apt-get's log.
install_packages() {
    echo "installing $*"
    mkdir -p "$work"
    if as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$work/apt.log" 2>&1 &&
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
            >>"$work/apt.log" 2>&1; then
        return 0
    fi
    tail -n 5 "$work/apt.log" | sed 's/^/    /' >&2
    return 1
}

if [ ! -x /usr/bin/time ]; then
    if can_install && install_packages time; then
        :
    else
        echo "/usr/bin/time is missing and this user cannot install it (needs root or password-less sudo):" >&2
        echo "install Debian's 'time' package and run again." >&2
        exit 1
    fi
fi

peer=luminance-hdr-cli
if ! command -v "$peer" >/dev/null 2>&1; then
    if can_install; then
        install_packages luminance-hdr || true
    fi
    if ! command -v "$peer" >/dev/null 2>&1; then
        echo "note: $peer is missing and could not be installed (needs root or password-less sudo);"
        echo "      install Debian's luminance-hdr package for the comparison. Timing ours only."
        peer=""
    fi
fi

bin=./build/bench/bench
targets=(vx-bracket vx-codec)
if [ -z "$chain_override" ]; then
    targets+=(vx-chain)
fi
if [ "${NO_BUILD:-0}" != 1 ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench --target "${targets[@]}"
fi
chain="${chain_override:-$bin/vx-chain}"
for tool in "$bin/vx-bracket" "$bin/vx-codec" "$chain"; do
    if [ ! -x "$tool" ]; then
        echo "$tool is missing: build the bench preset (or set VX_CHAIN to our chain program)" >&2
        exit 1
    fi
done

# The bracket, made once per size; a stamp written last marks it complete.
bracket="$work/bracket-${width}x${height}"
if [ ! -f "$bracket/complete" ]; then
    echo "rendering a ${width} x ${height} bracket of 3 exposures into $bracket"
    rm -rf "$bracket" "$bracket.partial"
    mkdir -p "$bracket.partial"
    "$bin/vx-bracket" render "$bracket.partial" "$width" "$height" 3 0 0 0 >/dev/null
    for i in 01 02 03; do
        "$bin/vx-codec" jpeg "$bracket.partial/bracket_$i.tif" "$bracket.partial/bracket_$i.jpg" 95
    done
    touch "$bracket.partial/complete"
    mv "$bracket.partial" "$bracket"
fi

IL_RUNS="$runs"
IL_LIMIT="$limit"

echo "load before: $(load_note)"
if [ -n "$peer" ]; then
    echo "peer: $("$peer" --version 2>/dev/null | grep -i version | head -n 1), operators ${tmos[*]}"
fi
echo "$runs round(s), $width x $height, 3 exposures"

failures=0
for v in "${variants[@]}"; do
    files=("$bracket/bracket_01.$v" "$bracket/bracket_02.$v" "$bracket/bracket_03.$v")
    echo
    echo "inputs: ${files[*]}"
    il_names=() il_outs=() il_cmds=()
    IL_DIR="$work/timings-$v"
    il_add "ours" "$work/ours-$v.jpg" "$chain" --threads "$threads" "$work/ours-$v.jpg" "${files[@]}"
    if [ -n "$base_chain" ]; then
        il_add "ours-base" "$work/ours-base-$v.jpg" "$base_chain" --threads "$threads" "$work/ours-base-$v.jpg" \
            "${files[@]}"
    fi
    if [ -n "$peer" ]; then
        for tmo in "${tmos[@]}"; do
            il_add "$tmo" "$work/$tmo-$v.jpg" env OMP_NUM_THREADS="$threads" QT_QPA_PLATFORM=offscreen \
                "$peer" --tmo "$tmo" -q 95 -o "$work/$tmo-$v.jpg" "${files[@]}"
        done
    fi
    if [ "$single" = 1 ] && [ "$threads" -gt 1 ]; then
        il_add "ours-1-thread" "$work/ours1-$v.jpg" "$chain" --threads 1 "$work/ours1-$v.jpg" "${files[@]}"
    fi
    run_rounds
    failures=$((failures + il_failures))
    echo
    report_rounds
    if [ "$single" = 1 ] && [ "$threads" -gt 1 ] && ! grep -q failed "$IL_DIR/ours" "$IL_DIR/ours-1-thread"; then
        awk -v one="$(il_median_wall ours-1-thread)" -v all="$(il_median_wall ours)" -v n="$threads" 'BEGIN {
            if (all > 0) printf "ours: %d threads %.2f x one thread (medians), %.2f of %d\n", n, one / all, one / all / n, n }'
    fi
done

echo "load after: $(load_note)"
[ "$failures" -eq 0 ]
