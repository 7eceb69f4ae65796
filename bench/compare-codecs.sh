#!/usr/bin/env bash
# Times the image library's file layer against the codec libraries' own
# command-line tools on the same 24-megapixel files, in one run:
#   JPEG decode  : vx-codec load x.jpg         vs  djpeg
#   JPEG encode  : vx-codec jpeg x.jpg y.jpg   vs  djpeg | cjpeg (float DCT, same quality)
#   16-bit TIFF  : vx-codec tiff x.tif y.tif   vs  tiffcp -c none
# Ours decodes into 16-bit RGB and keeps EXIF/ICC handling; the tools do the
# bare work, so the ratio shows the cost of our layer (goal: at most 1.2).
# Each pair is timed beside "vx-codec fill 6000 4000": only the 16-bit image
# every load fills (its allocation, page faults and one row write per row),
# which no streaming tool pays; the last column leaves it out of ours.
# Ends with a table of the means and the three ratios.
#
# Each comparison (one hyperfine call) runs pinned to CORES and is dropped and
# run again when it met more than LOAD_LIMIT % foreign load on them, at most
# TRIES times (bench/lib/cores.sh); one that never ran on quiet processors is
# left out of the table.
#
# Environment: RUNS (timed runs per command, default 10), WARMUP (default 2),
# BENCH_TMP (folder for the ~600 MB of work files, default $TMPDIR or /tmp),
# VX_CODEC (a vx-codec program to time instead of building the current one),
# CORES (default the upper half of the processors), LOAD_LIMIT, TRIES.
# Installs hyperfine, time and the codec tools (benchmark-only) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-10}
WARMUP=${WARMUP:-2}
case "$RUNS$WARMUP" in *[!0-9]*) echo "RUNS and WARMUP must be numbers" >&2; exit 2 ;; esac
[ "$RUNS" -ge 2 ] || { echo "RUNS must be at least 2" >&2; exit 2; }
# shellcheck source=bench/lib/cores.sh
. bench/lib/cores.sh
bench_cores

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v djpeg >/dev/null && command -v cjpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v tiffcp >/dev/null || need+=(libtiff-tools)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

if [ -n "${VX_CODEC:-}" ]; then
    tool=$(realpath "$VX_CODEC")
else
    cmake --preset bench >/dev/null
    cmake --build --preset bench --target vx-codec >/dev/null
    tool=$PWD/build/bench/bench/vx-codec
fi
[ -x "$tool" ] || { echo "no vx-codec program at $tool" >&2; exit 1; }

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/vx-codecs.XXXXXX")
trap 'rm -rf "$work"' EXIT
avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "${avail_kb:-0}" -lt 800000 ]; then
    echo "Need about 800 MB free in $work (BENCH_TMP)" >&2
    exit 1
fi
"$tool" sample "$work/s.tif" "$work/s.jpg" "$work/s.ppm"

# An older vx-codec (VX_CODEC) may lack the fill command: then no buffer column.
buffer=""
if "$tool" fill 2 2 2>/dev/null; then
    buffer="$tool fill 6000 4000"
fi

load_before=$(load_note)
failed=0

# compare NAME OURS PEER_NAME PEER: checks that both commands succeed, times
# them and keeps the means (ms) in $work/NAME.csv, unless every try met
# foreign load.
compare() {
    local name=$1 ours=$2 peer_name=$3 peer=$4
    echo
    echo "=== $name ==="
    if ! sh -c "$ours" >/dev/null 2>"$work/err" || ! sh -c "$peer" >/dev/null 2>>"$work/err"; then
        echo "$name: a command failed, not timed:" >&2
        cat "$work/err" >&2
        failed=1
        return 0
    fi
    local extra=()
    [ -n "$buffer" ] && extra=(-n buffer "$buffer")
    if ! checked_run "$work/$name.time" hyperfine -N --style basic --warmup "$WARMUP" --runs "$RUNS" \
        --export-csv "$work/$name.csv" -n ours "$ours" -n "$peer_name" "$peer" "${extra[@]}"; then
        echo "$name: hyperfine failed" >&2
        rm -f "$work/$name.csv"
        failed=1
    elif [ "$CHECKED_CLEAN" != 1 ]; then
        echo "$name: every try met foreign load above $LOAD_LIMIT % on $CORES; left out" >&2
        rm -f "$work/$name.csv"
        failed=1
    fi
}

compare jpeg-decode "$tool load $work/s.jpg" \
    djpeg "djpeg -outfile /dev/null $work/s.jpg"
compare jpeg-encode "$tool jpeg $work/s.jpg $work/o.jpg 90" \
    "djpeg|cjpeg" "sh -c 'djpeg $work/s.jpg | cjpeg -quality 90 -dct float -outfile $work/c.jpg'"
compare tiff16 "$tool tiff $work/s.tif $work/o.tif" \
    tiffcp "tiffcp -c none $work/s.tif $work/t.tif"

load_after=$(load_note)

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds);
# rows ours, peer, buffer.
echo
echo "Summary ($RUNS runs each, pinned to $CORES)"
echo "before: $load_before"
echo "after:  $load_after"
printf '%-12s %9s %9s %8s %8s %12s %9s %6s %7s  %s\n' work "ours ms" "peer ms" "ours usr" "ours sys" peer "buffer ms" ratio "w/o buf" goal
for name in jpeg-decode jpeg-encode tiff16; do
    csv=$work/$name.csv
    if [ ! -s "$csv" ]; then
        printf '%-12s %9s\n' "$name" "not measured"
        continue
    fi
    awk -F, -v name="$name" '
        NR == 2 { om = $2; osd = $3; ou = $5; os = $6 }
        NR == 3 { pn = $1; pm = $2; psd = $3 }
        NR == 4 { bm = $2 }
        END {
            r = om / pm
            b = bm == "" ? "-" : sprintf("%.0f", bm * 1000)
            rb = bm == "" ? "-" : sprintf("%.2f", (om - bm) / pm)
            printf "%-12s %5.0f±%-3.0f %5.0f±%-3.0f %8.0f %8.0f %12s %9s %6.2f %7s  %s\n",
                name, om * 1000, osd * 1000, pm * 1000, psd * 1000, ou * 1000, os * 1000, pn, b, r, rb,
                (r <= 1.2 ? "met" : "above 1.2")
        }' "$csv"
done
exit $failed
