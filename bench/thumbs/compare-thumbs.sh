#!/usr/bin/env bash
# Thumbnails per second beside vipsthumbnail, and the time from opening a
# folder to its first screen of thumbnails.
#
# Inputs: one rendered 24-megapixel picture (vx-codec sample) saved as JPEG
# and as 16-bit TIFF (uncompressed, one row per strip), linked into a folder of JPEG_COUNT JPEGs (default
# 200) and one of TIFF_COUNT TIFFs (default 200); hard links keep the disk
# use to one file each, and every run reads the same bytes. Each program
# makes a thumbnail that fits SIZE x SIZE (default 256) of every file and
# saves it as a JPEG of quality 75: ours with vx-thumbs folder (THREADS
# loader threads, decoding as the thumbnail views do), vipsthumbnail with
# VIPS_CONCURRENCY=THREADS. Runs are interleaved round after round and pinned
# with taskset to the same processors (bench/interleave.sh): per program the
# fastest and the median wall time, and ours over vips per round (below 1:
# ours is faster).
#
# The first screen: a folder of FIRST_COUNT (default 1000) camera-like JPEGs
# (the same picture with a 160-pixel EXIF thumbnail, described by the second
# directory IFD1 as cameras store it) opened in the folder
# view (offscreen, 1280 x 800, 80-pixel thumbnails); the time until the
# rows are listed, until every cell on screen shows a picture and until
# every one shows its file's own (a cell counts once its item has the picture
# and the window has taken it off the finished list to redraw it).
#
# libvips-tools and time are benchmark-only dependencies: installed when
# missing (needs root or sudo).
#
# Usage: bench/thumbs/compare-thumbs.sh [rounds]
# Environment: CORES, THREADS, LOAD_LIMIT, TRIES (bench/lib/cores.sh: by
# default the upper half of the processors, as many threads; rounds under
# foreign load are dropped), SIZE, JPEG_COUNT, TIFF_COUNT, FIRST_COUNT, WORK
# (folder of the inputs and timings, default a new temporary one), LIMIT
# (seconds a run may take, default 600).
set -euo pipefail

cd "$(dirname "$0")/../.."
runs="${1:-3}"
# shellcheck source=bench/interleave.sh
. bench/interleave.sh
bench_cores
threads="$THREADS"
size="${SIZE:-256}"
jpeg_count="${JPEG_COUNT:-200}"
tiff_count="${TIFF_COUNT:-200}"
first_count="${FIRST_COUNT:-1000}"
limit="${LIMIT:-600}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "rounds must be a positive number, not '$runs'" >&2; exit 2; }

missing=()
command -v vipsthumbnail >/dev/null 2>&1 || missing+=(libvips-tools)
[ -x /usr/bin/time ] || missing+=(time)
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${missing[@]}"

cmake --preset bench >/dev/null
cmake --build --preset bench --target vx-codec vx-thumbs

tools="$(pwd)/build/bench/bench"
if [ -n "${WORK:-}" ]; then
    work="$(realpath -m "$WORK")"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

# link_folder SOURCE FOLDER COUNT EXTENSION: COUNT hard links to SOURCE.
link_folder() {
    local source="$1" folder="$2" count="$3" ext="$4"
    if [ -f "$folder.complete" ] && [ "$(find "$folder" -name "*.$ext" | wc -l)" -eq "$count" ]; then
        return
    fi
    rm -rf "$folder"
    mkdir -p "$folder"
    local i
    for ((i = 0; i < count; ++i)); do
        ln "$source" "$(printf '%s/img_%04d.%s' "$folder" "$i" "$ext")"
    done
    touch "$folder.complete"
}

if [ ! -f "$work/sample/complete" ]; then
    rm -rf "$work/sample"
    mkdir -p "$work/sample"
    "$tools/vx-codec" sample "$work/sample/sample.tif" "$work/sample/sample.jpg" "$work/sample/sample.ppm" >/dev/null
    rm -f "$work/sample/sample.ppm"
    "$tools/thumbs/vx-thumbs" camera-jpeg "$work/sample/sample.jpg" "$work/sample/camera.jpg"
    touch "$work/sample/complete"
fi
link_folder "$work/sample/sample.jpg" "$work/jpeg" "$jpeg_count" jpg
link_folder "$work/sample/sample.tif" "$work/tiff" "$tiff_count" tif
link_folder "$work/sample/camera.jpg" "$work/first" "$first_count" jpg

echo "thumbnails of $size pixels; load before: $(load_note)"
echo "$(vipsthumbnail --vips-version 2>/dev/null || vips --version)"
ls -l "$work/sample/sample.jpg" "$work/sample/sample.tif" | awk '{print "input " $9 ": " $5 " bytes"}'

IL_RUNS="$runs"
IL_LIMIT="$limit"
failures=0
for kind in jpeg tiff; do
    count="$jpeg_count"
    ext=jpg
    if [ "$kind" = tiff ]; then
        count="$tiff_count"
        ext=tif
    fi
    echo
    echo "$count files of $kind"
    il_names=() il_outs=() il_cmds=()
    IL_DIR="$work/timings-$kind"
    mkdir -p "$work/out-ours-$kind" "$work/out-vips-$kind"
    il_add ours - bash -c "rm -f '$work/out-ours-$kind'/*; '$tools/thumbs/vx-thumbs' folder '$work/$kind' $size $threads '$work/out-ours-$kind'"
    il_add vipsthumbnail - bash -c "rm -f '$work/out-vips-$kind'/*; VIPS_CONCURRENCY=$threads vipsthumbnail -s $size -o '$work/out-vips-$kind/%s.jpg[Q=75]' '$work/$kind'/*.$ext"
    run_rounds
    report_rounds
    for who in ours vips; do
        made="$(find "$work/out-$who-$kind" -name '*.jpg' | wc -l)"
        echo "  $who made $made thumbnails of $count"
    done
    echo "  thumbnails per second (from the fastest run): ours $(awk -v n="$count" 'NR==1||$1<m{m=$1} END{printf "%.1f", n/m}' "$IL_DIR/ours"), vipsthumbnail $(awk -v n="$count" 'NR==1||$1<m{m=$1} END{printf "%.1f", n/m}' "$IL_DIR/vipsthumbnail")"
    failures=$((failures + il_failures))
done

echo
echo "first screen of $first_count camera JPEGs (EXIF thumbnails) in the folder view"
# Each round's times are printed as it runs; a round under foreign load is
# followed by the note that drops it.
for ((r = 1; r <= runs; ++r)); do
    if ! checked_run "$work/first-screen.time" "$tools/thumbs/vx-thumbs" first-screen "$work/first" 80 "$threads"; then
        failures=$((failures + 1))
    elif [ "$CHECKED_CLEAN" != 1 ]; then
        echo "  round $r given up after $TRIES tries under foreign load"
    fi
done
echo "load after: $(load_note)"
exit $((failures > 0))
