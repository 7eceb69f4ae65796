#!/usr/bin/env bash
# Times a full tone-mapping run of ours (default settings, every cache made
# from scratch, 1 thread and every processor) beside OpenCV's TonemapMantiuk
# and TonemapReinhard and pfstmo's operators on the same 24-megapixel image,
# whole processes under hyperfine, and prints each peer's time over ours.
#
# The image is the middle exposure of the sample bracket: a 16-bit PPM for
# our chain (its luma/chroma input) and the same pixels as linear radiance in
# a PFM for the peers. Each program reads its file; ours and OpenCV's do not
# write a result, pfstmo's pipelines write a PFM (pfsout is their only way
# out of the pipe).
#
# OpenCV, pfstools and pfstmo are benchmark-only dependencies: this script
# installs Debian's packages when they are missing (needs root or sudo).
# Usage: bench/compare-tonemap.sh [threads]
# Environment: RUNS (hyperfine runs per command, default 1), WORK (folder of
# the images, default $TMPDIR/vx-tonemap-compare), LIMIT (seconds a command
# may run, default 600; one stopped there is shown as at least that long),
# SKIP_SLOW=1 leaves out the 1-thread run of ours and the two Mantiuk
# operators (several minutes each at this size).
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(libopencv-dev pfstools pfstmo hyperfine)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset bench -DVX_BENCH_OPENCV=ON >/dev/null
cmake --build --preset bench --target vx-tonemap tonemap-opencv
bin=./build/bench/bench

threads="${1:-$(nproc)}"
runs="${RUNS:-1}"
work="${WORK:-${TMPDIR:-/tmp}/vx-tonemap-compare}"
mkdir -p "$work"
if [ ! -s "$work/scene.ppm" ] || [ ! -s "$work/scene.pfm" ]; then
    "$bin/vx-tonemap" render 6000 4000 "$work/scene.ppm" "$work/scene.pfm"
fi

echo "machine: $(nproc) processors, $threads threads used; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

names=()
commands=()
limit="${LIMIT:-600}"
add() {
    names+=("$1")
    commands+=("timeout $limit $2")
}
if [ "${SKIP_SLOW:-0}" != 1 ]; then
    add "ours-1" "$bin/vx-tonemap run $work/scene.ppm 1"
fi
add "ours-$threads" "$bin/vx-tonemap run $work/scene.ppm $threads"
if [ "${SKIP_SLOW:-0}" != 1 ]; then
    add "opencv-mantiuk" "$bin/tonemap-opencv mantiuk $work/scene.pfm $threads"
fi
add "opencv-reinhard" "$bin/tonemap-opencv reinhard $work/scene.pfm $threads"
# pfstmo's operators use OpenMP where they have a parallel form.
pfs() {
    echo "env OMP_NUM_THREADS=$threads sh -c 'pfsinpfm $work/scene.pfm | $1 | pfsoutpfm $work/out-$2.pfm'"
}
add "pfstmo-reinhard05" "$(pfs pfstmo_reinhard05 reinhard05)"
add "pfstmo-durand02" "$(pfs pfstmo_durand02 durand02)"
if [ "${SKIP_SLOW:-0}" != 1 ]; then
    add "pfstmo-mantiuk06" "$(pfs pfstmo_mantiuk06 mantiuk06)"
fi

args=()
for i in "${!names[@]}"; do
    args+=(-n "${names[$i]}" "${commands[$i]}")
done
hyperfine --ignore-failure --runs "$runs" --style basic --export-json "$work/times.json" "${args[@]}"

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
ours="ours-$threads"
echo "Whole-process times (mean of $runs run(s)); ratio = that / $ours:"
jq -r --arg ours "$ours" '
    (.results | map(select(.command == $ours)) | .[0].mean) as $base
    | .results[]
    | (if any(.exit_codes[]; . == 124) then ">= " elif any(.exit_codes[]; . != 0) then "failed " else "" end) as $mark
    | "\(.command)\t\($mark)\(.mean * 1000 | floor / 1000) s\tratio \($mark)\(.mean / $base * 100 | floor / 100)"' \
    "$work/times.json" | column -t -s $'\t'
