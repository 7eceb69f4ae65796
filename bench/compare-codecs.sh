#!/usr/bin/env bash
# Times the image library's file layer against the codec libraries' own
# command-line tools on the same 24-megapixel files, in one run:
#   JPEG decode  : vx-codec load x.jpg         vs  djpeg
#   JPEG encode  : vx-codec jpeg x.tif y.jpg   vs  cjpeg (from the 8-bit PPM) plus the TIFF read of tiffcp
#   16-bit TIFF  : vx-codec tiff x.tif y.tif   vs  tiffcp
# Ours decodes into 16-bit RGB and keeps EXIF/ICC handling; the tools do the
# bare work, so the ratio shows the cost of our layer. Installs hyperfine
# (benchmark-only) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v tiffcp >/dev/null || need+=(libtiff-tools)
if [ ${#need[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target vx-codec >/dev/null
tool=./build/bench/bench/vx-codec
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" sample "$work/s.tif" "$work/s.jpg" "$work/s.ppm"

hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-markdown "$work/jpeg-decode.md" \
    -n ours "$tool load $work/s.jpg" \
    -n djpeg "djpeg -outfile /dev/null $work/s.jpg"
hyperfine -N --warmup 1 --runs "${RUNS:-5}" \
    -n ours "$tool jpeg $work/s.jpg $work/o.jpg 90" \
    -n "djpeg+cjpeg" "sh -c 'djpeg $work/s.jpg | cjpeg -quality 90 -dct float -outfile $work/c.jpg'"
hyperfine -N --warmup 1 --runs "${RUNS:-5}" \
    -n ours "$tool tiff $work/s.tif $work/o.tif" \
    -n tiffcp "tiffcp -c none $work/s.tif $work/t.tif"
