#!/usr/bin/env bash
# Builds scripts/pictures/DrawTaskIcons.cpp and draws the processing panel's
# group icons into editor/resources (task-<caption id>.png) again.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
c++ -std=c++20 -fPIC -O1 scripts/pictures/DrawTaskIcons.cpp -o "$out/draw" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$out/draw" editor/resources
echo "draw-task-icons: editor/resources/task-*.png"
