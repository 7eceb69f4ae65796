#!/usr/bin/env bash
# Times a full tone-mapping run of ours (default settings, every cache made
# from scratch, 1 thread and THREADS threads) beside OpenCV's TonemapMantiuk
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
#
# Rounds: every command runs once per round (one hyperfine call), in turn,
# pinned to CORES; a round that met more than LOAD_LIMIT % foreign load on
# them is dropped and run again, at most TRIES times (bench/lib/cores.sh).
# The table shows per program the fastest and the median of the kept rounds
# and its time over ours per round (minimum and median).
#
# Usage: bench/compare-tonemap.sh [threads]
# Environment: CORES (default the upper half of the processors), THREADS
# (default the processors in CORES; the argument wins), LOAD_LIMIT, TRIES,
# RUNS (rounds, default 1), WORK (folder of
# the images, default $TMPDIR/vx-tonemap-compare), LIMIT (seconds a command
# may run, default 600; one stopped there is shown as at least that long),
# SKIP_SLOW=1 leaves out the 1-thread run of ours and the two Mantiuk
# operators (several minutes each at this size).
set -euo pipefail

cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
    THREADS="$1"
fi
# shellcheck source=bench/lib/cores.sh
. bench/lib/cores.sh
bench_cores

packages=(libopencv-dev pfstools pfstmo hyperfine time jq)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${missing[@]}"

cmake --preset bench -DVX_BENCH_OPENCV=ON >/dev/null
cmake --build --preset bench --target vx-tonemap tonemap-opencv
bin=./build/bench/bench

threads="$THREADS"
runs="${RUNS:-1}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number, not '$runs'" >&2; exit 2; }
work="${WORK:-${TMPDIR:-/tmp}/vx-tonemap-compare}"
mkdir -p "$work"
if [ ! -s "$work/scene.ppm" ] || [ ! -s "$work/scene.pfm" ]; then
    "$bin/vx-tonemap" render 6000 4000 "$work/scene.ppm" "$work/scene.pfm"
fi

echo "load before: $(load_note)"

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
rm -f "$work"/round-*.json
kept=0
for ((r = 1; r <= runs; ++r)); do
    echo "round $r of $runs"
    checked_run "$work/round.time" hyperfine --ignore-failure --runs 1 --style basic \
        --export-json "$work/round-$r.json" "${args[@]}"
    if [ "$CHECKED_CLEAN" = 1 ]; then
        kept=$((kept + 1))
    else
        echo "round $r given up after $TRIES tries under foreign load"
        rm -f "$work/round-$r.json"
    fi
done

echo "load after: $(load_note)"
if [ "$kept" -eq 0 ]; then
    echo "no round was taken on quiet processors ($CORES): nothing to compare" >&2
    exit 1
fi
ours="ours-$threads"
echo "Whole-process times of $kept round(s), fastest and median (>= marks a run stopped after $limit s);"
echo "ratio = that / $ours in the same round, minimum and median:"
jq -r -s --arg ours "$ours" '
    def median: sort | length as $n | if $n % 2 == 1 then .[($n - 1) / 2] else (.[$n / 2 - 1] + .[$n / 2]) / 2 end;
    def cut(d): . * d | floor / d;
    map(.results) as $rounds
    | $rounds[0][].command as $c
    | [$rounds[] | (map(select(.command == $ours))[0].mean) as $base | map(select(.command == $c))[0]
       | { t: .mean, ratio: (.mean / $base), codes: .exit_codes }] as $runs
    | ([$runs[].codes[]] | if any(. == 124) then ">= " elif any(. != 0) then "failed " else "" end) as $mark
    | "\($c)\t\($mark)\([$runs[].t] | min | cut(1000)) s\t\($mark)\([$runs[].t] | median | cut(1000)) s"
      + "\tratio \($mark)\([$runs[].ratio] | min | cut(100)) \($mark)\([$runs[].ratio] | median | cut(100))"' \
    "$work"/round-*.json | column -t -s $'\t'
