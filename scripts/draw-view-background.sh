#!/usr/bin/env bash
# Redraws editor/resources/view-background.jpg (needs cjpeg from
# libjpeg-turbo-progs).
set -euo pipefail
cd "$(dirname "$0")/.."
python3 scripts/draw-view-background.py | cjpeg -quality 90 -optimize > editor/resources/view-background.jpg
