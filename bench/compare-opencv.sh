#!/usr/bin/env bash
# Times our resampling, blur and sharpening against OpenCV in one run, with
# the same thread count, and prints ours / OpenCV for each operation.
# OpenCV is a benchmark-only dependency: this script installs Debian's
# libopencv-dev when it is missing (needs root or sudo), builds the bench
# preset with VX_BENCH_OPENCV=ON and runs the comparison.
# Usage: bench/compare-opencv.sh [threads] [extra Google Benchmark flags...]
set -euo pipefail

cd "$(dirname "$0")/.."

if ! dpkg -s libopencv-dev >/dev/null 2>&1; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libopencv-dev
fi

cmake --preset bench -DVX_BENCH_OPENCV=ON >/dev/null
cmake --build --preset bench --target BenchOpenCvCompare

threads="${1:-$(nproc)}"
shift || true
exec ./build/bench/bench/BenchOpenCvCompare --threads="$threads" "$@"
