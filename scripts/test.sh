#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test.
# Usage: scripts/test.sh [preset]   (default: asan; also default, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"

bash scripts/install-deps.sh
bash scripts/check-no-qt-in-core.sh
python3 scripts/check-layers.py
bash scripts/check-format.sh

jobs="$(nproc)"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
