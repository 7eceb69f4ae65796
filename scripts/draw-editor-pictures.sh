#!/usr/bin/env bash
# Builds scripts/pictures/DrawEditorPictures.cpp and draws the editor's
# pictures into editor/resources (busy-strip.png, about.jpg) again.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
c++ -std=c++20 -fPIC -O1 scripts/pictures/DrawEditorPictures.cpp -o "$out/draw" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$out/draw" editor/resources
echo "draw-editor-pictures: editor/resources/busy-strip.png, editor/resources/about.jpg"
