#!/usr/bin/env bash
# How to run:
#   bench/compare-chain.sh [runs]
# Times our whole processing chain beside Debian's luminance-hdr-cli on the
# same 3-exposure 24-megapixel bracket, each as a whole process (loading and
# saving included) under /usr/bin/time, and prints per program the median
# wall time, the fastest run's wall time, the median processor time, the
# peak resident memory and the peer's time and memory over ours (above 1:
# ours is faster or smaller). On a busy machine a run of the peer now and then
# takes several times its usual time, its processor time growing as much
# (threads that wait busily); the median leaves such a run out, the fastest
# run shows the unhindered time.
#
# Ours: vx-chain (load the exposures, no alignment, merge and fusion, tone
# mapping, default smoothing and softness, conversion, JPEG of quality 95).
# The peer: luminance-hdr-cli merging the same files without alignment or
# anti-ghosting (its defaults: Debevec model, triangular weights, linear
# response; exposure values from the files' EXIF records), one tone-mapping
# operator, JPEG of quality 95. The default operator is mantiuk06, the peer's
# own default and, like ours, a local-contrast operator; reinhard02 or drago
# (global curves) measure little more than its merge and file handling.
#
# The bracket is rendered once by vx-bracket without shift or rotation (the
# chain does not align) as 16-bit TIFF files, and copied to 8-bit JPEG files
# of quality 95 by vx-codec (the EXIF record goes along); both variants are
# timed unless INPUTS says otherwise. Both stay in WORK for later runs.
#
# luminance-hdr and time are benchmark-only dependencies: installed with
# apt-get when missing if this user is root or has password-less sudo;
# otherwise the peer is skipped (and without /usr/bin/time nothing is timed).
#
# Environment:
#   THREADS  threads of both programs (default: every processor); ours gets
#            --threads, the peer OMP_NUM_THREADS (its file loading runs on
#            threads of its own whatever the count)
#   TMO      the peer's tone-mapping operator (default mantiuk06)
#   INPUTS   tiff, jpeg or both (default both)
#   SIZE     bracket size WIDTHxHEIGHT (default 6000x4000)
#   WORK     folder of the bracket and the results (default
#            $TMPDIR/vx-chain-compare); each program's last output JPEG and
#            log stay there
#   VX_CHAIN our chain program (default build/bench/bench/vx-chain, built here)
#   NO_BUILD=1  builds nothing; the bench preset's tools must exist
#   LIMIT    seconds a run may take before it is stopped (default 900)
set -euo pipefail

# Paths given relative to the caller's folder, resolved before leaving it.
chain_override=""
if [ -n "${VX_CHAIN:-}" ]; then
    chain_override="$(realpath -m "$VX_CHAIN")"
fi
work="$(realpath -m "${WORK:-${TMPDIR:-/tmp}/vx-chain-compare}")"

cd "$(dirname "$0")/.."

runs="${1:-3}"
threads="${THREADS:-$(nproc)}"
tmo="${TMO:-mantiuk06}"
inputs="${INPUTS:-both}"
size="${SIZE:-6000x4000}"
limit="${LIMIT:-900}"

is_count() {
    [[ "$1" =~ ^[1-9][0-9]*$ ]]
}
is_count "$runs" || { echo "runs must be a positive number, not '$runs'" >&2; exit 2; }
is_count "$threads" || { echo "THREADS must be a positive number, not '$threads'" >&2; exit 2; }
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

timings="$work/timings"
rm -rf "$timings"
mkdir -p "$timings"

# Times one program: name, variant, output file, command. Each run's
# "wall-seconds peak-KiB user-seconds system-seconds" goes to
# $timings/<name>-<variant>; a run that fails, is stopped or writes no output
# marks the program failed and ends its series.
failures=0
time_program() {
    local name="$1" variant="$2" out="$3"
    shift 3
    local key="$name-$variant" log="$work/$name-$variant.log" one="$timings/one"
    : >"$timings/$key"
    for ((r = 1; r <= runs; ++r)); do
        rm -f "$out"
        local status=0
        /usr/bin/time -o "$one" -f '%e %M %U %S' timeout "$limit" "$@" >"$log" 2>&1 || status=$?
        if [ "$status" -ne 0 ] || [ ! -s "$out" ]; then
            if [ "$status" -eq 124 ]; then
                echo "  $name: run $r stopped after $limit s"
            elif [ "$status" -ne 0 ]; then
                echo "  $name: run $r failed (exit status $status); end of $log:"
                tail -n 15 "$log" | sed 's/^/    /'
            else
                echo "  $name: run $r wrote no $out"
            fi
            echo failed >"$timings/$key"
            failures=$((failures + 1))
            return
        fi
        tail -n 1 "$one" >>"$timings/$key"
        awk -v n="$name" -v r="$r" '{ printf "  %s: run %d: %.2f s wall, %.2f s processor, %.0f MiB\n", n, r, $1, $3 + $4, $2 / 1024 }' \
            "$timings/$key" | tail -n 1
    done
}

# Median of one column of a timing file (even counts: mean of the middle two).
median() {
    awk -v c="$2" '{ print $c }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
processor_median() {
    awk '{ print $3 + $4 }' "$1" >"$1.cpu"
    median "$1.cpu" 1
}
best() {
    awk '{ print $1 }' "$1" | sort -g | head -n 1
}
peak_mib() {
    awk '{ if ($2 > m) m = $2 } END { printf "%.0f", m / 1024 }' "$1"
}

echo "machine: $(nproc) processors, $threads threads used, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$peer" ]; then
    echo "peer: $("$peer" --version 2>/dev/null | grep -i version | head -n 1), operator $tmo"
fi
echo "$runs run(s) per program, $width x $height, 3 exposures"

for v in "${variants[@]}"; do
    files=("$bracket/bracket_01.$v" "$bracket/bracket_02.$v" "$bracket/bracket_03.$v")
    echo "inputs: ${files[*]}"
    time_program ours "$v" "$work/ours-$v.jpg" \
        "$chain" --threads "$threads" "$work/ours-$v.jpg" "${files[@]}"
    if [ -n "$peer" ]; then
        time_program luminance-hdr "$v" "$work/luminance-hdr-$v.jpg" \
            env OMP_NUM_THREADS="$threads" QT_QPA_PLATFORM=offscreen \
            "$peer" --tmo "$tmo" -q 95 -o "$work/luminance-hdr-$v.jpg" "${files[@]}"
    fi
done

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-6s %-14s %10s %10s %12s %10s\n' input program "median s" "best s" "processor s" "peak MiB"
for v in "${variants[@]}"; do
    label="tiff"
    [ "$v" = jpg ] && label="jpeg"
    names=(ours)
    [ -n "$peer" ] && names+=(luminance-hdr)
    for name in "${names[@]}"; do
        f="$timings/$name-$v"
        if grep -q failed "$f"; then
            printf '%-6s %-14s %10s %10s %12s %10s\n' "$label" "$name" failed - - -
        else
            printf '%-6s %-14s %10.2f %10.2f %12.2f %10s\n' "$label" "$name" "$(median "$f" 1)" "$(best "$f")" \
                "$(processor_median "$f")" "$(peak_mib "$f")"
        fi
    done
    if [ -n "$peer" ]; then
        ours="$timings/ours-$v" theirs="$timings/luminance-hdr-$v"
        if grep -q failed "$ours" "$theirs"; then
            echo "$label: no ratios (a program failed)"
        else
            awk -v l="$label" -v to="$(median "$ours" 1)" -v tt="$(median "$theirs" 1)" \
                -v mo="$(peak_mib "$ours")" -v mt="$(peak_mib "$theirs")" 'BEGIN {
                    if (to <= 0 || mo <= 0) { printf "%s: no ratios (ours measured as zero)\n", l; exit }
                    printf "%s: luminance-hdr / ours: time %.2f, memory %.2f (above 1: ours is faster / smaller)\n",
                        l, tt / to, mt / mo }'
        fi
    fi
done

[ "$failures" -eq 0 ]
