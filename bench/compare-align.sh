#!/usr/bin/env bash
# Times our exposure alignment of a 3-exposure 24-megapixel bracket (16-bit
# TIFF files from the sample generator: 2 EV apart, (7, -5) pixels and 0.3
# degree per exposure) beside Hugin's align_image_stack and OpenCV's AlignMTB
# on the same files, each as a whole process (loading included), and prints
# the ratios. hugin-tools and libopencv-dev are benchmark-only dependencies:
# installed when missing (needs root or sudo).
# Usage: bench/compare-align.sh [runs]   (VX_THREADS sets our thread count)
set -euo pipefail

cd "$(dirname "$0")/.."
runs="${1:-3}"

missing=()
command -v align_image_stack >/dev/null 2>&1 || missing+=(hugin-tools)
dpkg -s libopencv-dev >/dev/null 2>&1 || missing+=(libopencv-dev)
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
if [ "${#missing[@]}" -gt 0 ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset bench -DVX_BENCH_OPENCV=ON >/dev/null
cmake --build --preset bench --target vx-bracket align-mtb

tools=./build/bench/bench
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tools/vx-bracket" render "$work" >/dev/null
files=("$work"/bracket_01.tif "$work"/bracket_02.tif "$work"/bracket_03.tif)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
echo "our result:"
"$tools/vx-bracket" align "${files[@]}"
echo "AlignMTB result:"
ALIGN_MTB_SHIFTS=1 "$tools/align-mtb" "${files[@]}"

hyperfine --runs "$runs" --warmup 1 --export-json "$work/times.json" \
    -n velantrix "$tools/vx-bracket align ${files[*]}" \
    -n align_image_stack "cd $work && align_image_stack -a out_ ${files[*]}" \
    -n AlignMTB "$tools/align-mtb ${files[*]}"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["velantrix"]
for name in ("align_image_stack", "AlignMTB"):
    print(f"velantrix / {name}: {ours / r[name]:.3f}  ({ours:.2f} s vs {r[name]:.2f} s; below 1 is faster)")
PY
