#!/usr/bin/env bash
# Accuracy and time of our alignment estimate beside Hugin's
# align_image_stack over a table of bracket sizes and camera turns. Every
# case is a 3-exposure bracket from the sample generator (16-bit TIFF files,
# 2 EV apart) whose exposures are turned by TURN degrees and shifted by a
# few pixels per exposure, so that against the middle exposure (the
# reference of both tools) the darkest one is turned by -TURN and the
# brightest by +TURN. Per case both tools run as whole processes (loading
# included) on the same files, interleaved round after round (ours,
# align_image_stack, ours, ...) and pinned with taskset to the same
# processors with the same thread count. Our estimate of one more run and
# the peer's project file of its last round are scored against the
# generator's exact motion.
#
# Ours: vx-bracket estimate (gray bitmaps, search, common area; no working
# copies). The peer: align_image_stack -p (control points and optimisation,
# a project file, no remapped images). Its camera model (yaw, pitch, roll of
# a rectilinear lens of its assumed field of view) is turned into the same
# terms as ours: the turn is its relative roll, the translation the motion
# of the image centre, F tan(yaw) and F tan(pitch) with F the focal length
# in pixels.
#
# Prints per case and exposure the angle found and its error (degrees) and
# the translation error at the image centre (pixels, the larger of x and y)
# for both tools, and per case the fastest and the median wall times and
# our time over the peer's per round (their minimum and median; below 1:
# ours is faster); last every case's per-round ratios, the largest errors of
# both tools, how many estimates meet GOAL_DEG and GOAL_PX, and the largest
# per-case median ratio.
#
# hugin-tools and time are benchmark-only dependencies: installed with
# apt-get when missing (needs root or password-less sudo).
#
# Usage: bench/compare-align-rotation.sh [rounds] (default 3 per case)
# Environment:
#   CORES, THREADS, LOAD_LIMIT, TRIES
#                processors every run is pinned to, threads of every run,
#                foreign load above which a round is dropped and tries per
#                round (bench/lib/cores.sh: by default the upper half of
#                the processors, as many threads); ours gets VX_THREADS, the
#                peer OMP_NUM_THREADS
#   SIZES        bracket sizes (default "600x400 1200x800 3000x2000
#                6000x4000")
#   TURNS        turns per exposure in degrees (default "0.1 -0.1 0.3 -0.3
#                0.5 -0.5 1.0 -1.0")
#   LARGE_TURNS  the turns of sizes above 12 megapixels (default "0.3 -0.5
#                1.0"; rendering and the peer take long there)
#   SHIFTS       shifts per exposure "x,y", used in turn by the cases of a
#                size (default "7,-5 -4,6 2.5,-3.5")
#   GOAL_DEG     largest angle error counted as met (default 0.05)
#   GOAL_PX      largest translation error counted as met (default 1)
#   WORK         folder of the brackets and the timings (default a new
#                temporary one; a given folder keeps its brackets for later
#                runs)
#   LIMIT        seconds a run may take (default 900)
set -euo pipefail

cd "$(dirname "$0")/.."
runs="${1:-3}"
# shellcheck source=bench/lib/cores.sh
. bench/lib/cores.sh
bench_cores
cores="$CORES" ncores="$NCORES" threads="$THREADS"
limit="${LIMIT:-900}"
sizes="${SIZES:-600x400 1200x800 3000x2000 6000x4000}"
turns="${TURNS:-0.1 -0.1 0.3 -0.3 0.5 -0.5 1.0 -1.0}"
large_turns="${LARGE_TURNS:-0.3 -0.5 1.0}"
shifts="${SHIFTS:-7,-5 -4,6 2.5,-3.5}"
goal_deg="${GOAL_DEG:-0.05}"
goal_px="${GOAL_PX:-1}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "rounds must be a positive number, not '$runs'" >&2; exit 2; }
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || { echo "THREADS must be a positive number, not '$threads'" >&2; exit 2; }

missing=()
command -v align_image_stack >/dev/null 2>&1 || missing+=(hugin-tools)
[ -x /usr/bin/time ] || missing+=(time)
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${missing[@]}"

cmake --preset bench >/dev/null
cmake --build --preset bench --target vx-bracket

tools="$(pwd)/build/bench/bench"
if [ -n "${WORK:-}" ]; then
    work="$(realpath -m "$WORK")"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

# shellcheck source=bench/interleave.sh
. bench/interleave.sh
IL_RUNS="$runs"
IL_LIMIT="$limit"

# score-ours TURN SX SY < estimate: one line per turned exposure (0 and 2):
# "exposure angle angle-error translation-error". Our correction of an
# exposure is its shift minus the reference's and the turn a read from its
# corners; it maps the exposure onto the reference as
# p_ref = R(-a) (p - c) + c + shift, so the content moved by t = -R(a) shift.
# The generator moved exposure i's content relative to the middle one by
# the turn T = (i - 1) TURN and t_i = i s - R(T) s (s the shift per
# exposure).
score_ours() {
    awk -v turn="$1" -v sx="$2" -v sy="$3" '
        function truth(i) {
            T = (i - 1) * turn * rad
            tx = i * sx - (cos(T) * sx - sin(T) * sy)
            ty = i * sy - (sin(T) * sx + cos(T) * sy)
        }
        BEGIN { rad = atan2(0, -1) / 180 }
        / shift \(/ {
            i = 0
            if ($0 ~ /bracket_02\.tif/) i = 1
            if ($0 ~ /bracket_03\.tif/) i = 2
            line = $0
            sub(/.* shift \(/, "", line)
            split(line, v, /[(), ]+/)
            shx[i] = v[1]; shy[i] = v[2]; ang[i] = v[4]
        }
        END {
            for (i = 0; i <= 2; i += 2) {
                a = ang[i] * rad
                dx = shx[i] - shx[1]; dy = shy[i] - shy[1]
                ex = -(cos(a) * dx - sin(a) * dy); ey = -(sin(a) * dx + cos(a) * dy)
                truth(i)
                e = ex - tx; f = ey - ty
                if (e < 0) e = -e
                if (f < 0) f = -f
                printf "%d %.4f %.4f %.2f\n", i, ang[i], ang[i] - (i - 1) * turn, (e > f ? e : f)
            }
        }'
}

# score-peer WIDTH TURN SX SY < project: the same from align_image_stack's
# project file. A relative yaw y moves the content by -F tan(y)
# horizontally, a relative pitch p by F tan(p) vertically, a relative roll r
# turns it by -r, with F = (WIDTH / 2) / tan(HFOV / 2).
score_peer() {
    awk -v width="$1" -v turn="$2" -v sx="$3" -v sy="$4" '
        function tan(x) { return sin(x) / cos(x) }
        function truth(i) {
            T = (i - 1) * turn * rad
            tx = i * sx - (cos(T) * sx - sin(T) * sy)
            ty = i * sy - (sin(T) * sx + cos(T) * sy)
        }
        function field(line, key,    m) {
            if (match(line, " " key "=?-?[0-9.e+-]+")) {
                m = substr(line, RSTART + 1 + length(key), RLENGTH - 1 - length(key))
                sub(/^=/, "", m)
                return m + 0
            }
            return 0
        }
        BEGIN { rad = atan2(0, -1) / 180 }
        /^i / {
            i = -1
            if ($0 ~ /bracket_01\.tif/) i = 0
            if ($0 ~ /bracket_02\.tif/) i = 1
            if ($0 ~ /bracket_03\.tif/) i = 2
            if (i < 0) next
            yaw[i] = field($0, "y"); pitch[i] = field($0, "p"); roll[i] = field($0, "r")
            if (hfov == 0 && $0 ~ / v[0-9]/) hfov = field($0, "v")
        }
        END {
            F = (width / 2) / tan(hfov / 2 * rad)
            for (i = 0; i <= 2; i += 2) {
                a = -(roll[i] - roll[1])
                ex = -F * (tan(yaw[i] * rad) - tan(yaw[1] * rad))
                ey = F * (tan(pitch[i] * rad) - tan(pitch[1] * rad))
                truth(i)
                e = ex - tx; f = ey - ty
                if (e < 0) e = -e
                if (f < 0) f = -f
                printf "%d %.4f %.4f %.2f\n", i, a, a - (i - 1) * turn, (e > f ? e : f)
            }
        }'
}

echo "machine: $(nproc) processors, runs pinned to $cores ($ncores), $threads threads, $runs rounds per case"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
summary="$work/summary"
: >"$summary"
: >"$work/ratios"
printf '%-10s %6s %11s %4s | %9s %8s %7s | %9s %8s %7s | %13s %13s %13s\n' size turn shift exp \
    "ours deg" "err deg" "err px" "peer deg" "err deg" "err px" "ours s min/md" "peer s min/md" "ratio min/md"
for size in $sizes; do
    width="${size%x*}"
    height="${size#*x}"
    case_turns="$turns"
    if [ $((width * height)) -gt 12000000 ]; then
        case_turns="$large_turns"
    fi
    read -r -a shift_list <<<"$shifts"
    k=0
    for turn in $case_turns; do
        shift="${shift_list[$((k % ${#shift_list[@]}))]}"
        k=$((k + 1))
        sx="${shift%,*}"
        sy="${shift#*,}"
        dir="$work/${size}_${turn}_${sx}_${sy}"
        if [ ! -f "$dir/complete" ]; then
            rm -rf "$dir"
            mkdir -p "$dir"
            "$tools/vx-bracket" render "$dir" "$width" "$height" 3 "$sx" "$sy" "$turn" >/dev/null
            touch "$dir/complete"
        fi
        files=("$dir/bracket_01.tif" "$dir/bracket_02.tif" "$dir/bracket_03.tif")
        il_names=()
        il_outs=()
        il_cmds=()
        IL_DIR="$dir/timings"
        il_add ours - env VX_THREADS="$threads" "$tools/vx-bracket" estimate "${files[@]}"
        il_add align_image_stack "$dir/project.pto" env OMP_NUM_THREADS="$threads" \
            align_image_stack -p "$dir/project.pto" "${files[@]}"
        run_rounds >"$dir/rounds.txt"
        if grep -q failed "$IL_DIR/ours" "$IL_DIR/align_image_stack"; then
            echo "$size turn $turn: a run failed"
            cat "$dir/rounds.txt"
            il_failures=$((il_failures + 1))
            continue
        fi
        VX_THREADS="$threads" taskset -c "$cores" "$tools/vx-bracket" estimate "${files[@]}" >"$dir/ours.txt"
        ours="$(score_ours "$turn" "$sx" "$sy" <"$dir/ours.txt")"
        peer="$(score_peer "$width" "$turn" "$sx" "$sy" <"$dir/project.pto")"
        t_ours="$(awk '{ print $1 }' "$IL_DIR/ours" | sort -g | head -n 1)/$(il_median_wall ours)"
        t_peer="$(awk '{ print $1 }' "$IL_DIR/align_image_stack" | sort -g | head -n 1)/$(il_median_wall align_image_stack)"
        ratios="$(paste "$IL_DIR/ours" "$IL_DIR/align_image_stack" | awk '{ printf "%.3f\n", $1 / $5 }')"
        ratio="$(echo "$ratios" | il_median)"
        ratio_min="$(echo "$ratios" | sort -g | head -n 1)"
        echo "$size $turn per-round ratios: $(echo "$ratios" | tr '\n' ' ')" >>"$work/ratios"
        for e in 0 2; do
            o="$(echo "$ours" | awk -v e="$e" '$1 == e')"
            p="$(echo "$peer" | awk -v e="$e" '$1 == e')"
            read -r _ oa oe op <<<"$o"
            read -r _ pa pe pp <<<"$p"
            printf '%-10s %6s %11s %4s | %9s %8s %7s | %9s %8s %7s | %13s %13s %13s\n' "$size" "$turn" "($sx,$sy)" \
                "$e" "$oa" "$oe" "$op" "$pa" "$pe" "$pp" "$t_ours" "$t_peer" "$ratio_min/$ratio"
            echo "$size $turn $e $oe $op $pe $pp $ratio" >>"$summary"
        done
    done
done
echo
cat "$work/ratios"
echo
awk -v gd="$goal_deg" -v gp="$goal_px" '
    function abs(x) { return x < 0 ? -x : x }
    {
        n++
        if (abs($4) > od) od = abs($4)
        if ($5 > op) op = $5
        if (abs($6) > pd) pd = abs($6)
        if ($7 > pp) pp = $7
        if (abs($4) <= gd && $5 <= gp) om++
        if (abs($6) <= gd && $7 <= gp) pm++
        if ($8 > r) r = $8
    }
    END {
        if (n == 0) { print "no estimates"; exit }
        printf "ours:              largest error %.4f degree, %.2f px; %d of %d estimates within %s degree and %s px\n", od, op, om, n, gd, gp
        printf "align_image_stack: largest error %.4f degree, %.2f px; %d of %d estimates within %s degree and %s px\n", pd, pp, pm, n, gd, gp
        printf "time ours / align_image_stack: largest per-case median %.3f\n", r
    }' "$summary"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$il_failures" -eq 0 ]
