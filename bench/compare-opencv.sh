#!/usr/bin/env bash
# Times our resampling, blur and sharpening against OpenCV in one run, with
# the same thread count, and prints ours / OpenCV for each operation.
# OpenCV and time are benchmark-only dependencies: this script installs
# Debian's libopencv-dev and time when they are missing (needs root or sudo),
# builds the bench preset with VX_BENCH_OPENCV=ON and runs the comparison
# pinned to CORES; a run that met more than LOAD_LIMIT % foreign load on them
# is dropped and run again, at most TRIES times (bench/lib/cores.sh).
# Usage: bench/compare-opencv.sh [threads] [extra Google Benchmark flags...]
# Environment: CORES (default the upper half of the processors), THREADS
# (default the processors in CORES; the first argument wins), LOAD_LIMIT, TRIES.
set -euo pipefail

cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
    THREADS="$1"
    shift
fi
# shellcheck source=bench/lib/cores.sh
. bench/lib/cores.sh
bench_cores

missing=()
dpkg -s libopencv-dev >/dev/null 2>&1 || missing+=(libopencv-dev)
[ -x /usr/bin/time ] || missing+=(time)
# shellcheck source=bench/lib/packages.sh
. bench/lib/packages.sh
install_packages "${missing[@]}"

cmake --preset bench -DVX_BENCH_OPENCV=ON >/dev/null
cmake --build --preset bench --target BenchOpenCvCompare

echo "load before: $(load_note)"
timefile="$(mktemp)"
trap 'rm -f "$timefile"' EXIT
status=0
checked_run "$timefile" ./build/bench/bench/BenchOpenCvCompare --threads="$THREADS" "$@" || status=$?
echo "load after: $(load_note)"
if [ "$status" -eq 0 ] && [ "$CHECKED_CLEAN" != 1 ]; then
    echo "every try met foreign load above $LOAD_LIMIT % on $CORES: the numbers above do not count" >&2
    status=1
fi
exit "$status"
