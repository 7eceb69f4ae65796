#!/usr/bin/env bash
# Sets up the machine, builds the editor and starts it on a sample bracket
# rendered by the bracket generator (the shipped presets and 3D LUTs are
# written into the build tree's data folder on the way): the editor opens the bracket as a
# project in its window and processes it. Without a display the editor runs
# on Qt's offscreen platform, processes the bracket headless, prints where
# the result was saved and ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target velantrix vx_preset_content vx-sample-bracket

sample=build/sample-bracket
mapfile -t shots < <(build/default/samples/vx-sample-bracket "$sample")
echo "sample bracket: ${shots[*]}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display found: the editor runs without a window"
  export QT_QPA_PLATFORM=offscreen
fi
exec build/default/editor/velantrix "${shots[@]}"
