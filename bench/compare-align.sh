#!/usr/bin/env bash
# Times our exposure alignment of a 3-exposure 24-megapixel bracket (16-bit
# TIFF files from the sample generator: 2 EV apart, (7, -5) pixels and 0.3
# degree per exposure) beside Hugin's align_image_stack and OpenCV's AlignMTB
# on the same files, each as a whole process (loading included), interleaved
# round after round and pinned with taskset to the same processors with the
# same thread count. The peers only estimate: align_image_stack writes a
# project file (-p) and no remapped images, AlignMTB computes the shifts. So
# the first program is our estimate alone (vx-bracket estimate: gray
# bitmaps, search, common area; no copies), the same work; our whole
# alignment as the editor runs it (vx-bracket align: the estimate plus the
# cut and turned working copies of every exposure, which stay beside the
# sources) runs last, so that its time and memory are shown too. Prints each
# run, per program the fastest and the median wall time, the median
# processor time and the peak resident memory, and our estimate over each
# other program per round (below 1: ours is faster) with their minimum and
# median.
#
# hugin-tools, libopencv-dev and time are benchmark-only dependencies:
# installed when missing (needs root or sudo).
#
# Usage: bench/compare-align.sh [rounds]
# Environment: CORES, THREADS, LOAD_LIMIT, TRIES (bench/lib/cores.sh: by
# default the upper half of the processors, as many threads; ours gets
# VX_THREADS, the peers OMP_NUM_THREADS
# and OPENCV_FOR_THREADS_NUM), WORK (folder of the bracket and the timings,
# default a new temporary one), LIMIT (seconds a run may take, default 600).
set -euo pipefail

cd "$(dirname "$0")/.."
runs="${1:-3}"
# shellcheck source=bench/lib/cores.sh
. bench/lib/cores.sh
bench_cores
cores="$CORES" ncores="$NCORES" threads="$THREADS"
limit="${LIMIT:-600}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "rounds must be a positive number, not '$runs'" >&2; exit 2; }
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || { echo "THREADS must be a positive number, not '$threads'" >&2; exit 2; }

missing=()
command -v align_image_stack >/dev/null 2>&1 || missing+=(hugin-tools)
dpkg -s libopencv-dev >/dev/null 2>&1 || missing+=(libopencv-dev)
[ -x /usr/bin/time ] || missing+=(time)
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${missing[@]}"

cmake --preset bench -DVX_BENCH_OPENCV=ON >/dev/null
cmake --build --preset bench --target vx-bracket align-mtb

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
    "$tools/vx-bracket" render "$work/bracket" >/dev/null
    touch "$work/bracket/complete"
fi
files=("$work"/bracket/bracket_01.tif "$work"/bracket/bracket_02.tif "$work"/bracket/bracket_03.tif)

echo "machine: $(nproc) processors, runs pinned to $cores ($ncores), $threads threads"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "our result:"
VX_THREADS="$threads" "$tools/vx-bracket" estimate "${files[@]}"
echo "AlignMTB result:"
ALIGN_MTB_SHIFTS=1 OPENCV_FOR_THREADS_NUM="$threads" "$tools/align-mtb" "${files[@]}"

# shellcheck source=bench/interleave.sh
. bench/interleave.sh
IL_CORES="$cores"
IL_RUNS="$runs"
IL_LIMIT="$limit"
IL_DIR="$work/timings"
il_add ours-estimate - env VX_THREADS="$threads" "$tools/vx-bracket" estimate "${files[@]}"
il_add align_image_stack "$work/project.pto" env OMP_NUM_THREADS="$threads" \
    align_image_stack -p "$work/project.pto" "${files[@]}"
il_add AlignMTB - env OPENCV_FOR_THREADS_NUM="$threads" "$tools/align-mtb" "${files[@]}"
il_add ours-with-copies - env VX_THREADS="$threads" "$tools/vx-bracket" align "${files[@]}"
run_rounds
echo
report_rounds
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$il_failures" -eq 0 ]
