#!/usr/bin/env bash
# Sets up the machine, builds the browser and starts it on a folder of
# sample pictures (the bracket the editor's run command opens, rendered by
# the bracket generator): the browser shows the folder's thumbnails with
# their shooting data, the favourites and the folder tree. The editor is
# built beside it, so that Edit and the other hand-offs find it in the
# build tree. It needs a display; the window stays until it is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target velantrix-diravura velantrix vx-sample-bracket

sample=build/sample-bracket
build/default/samples/vx-sample-bracket "$sample" > /dev/null
echo "sample folder: $sample"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display found: the browser needs one (for instance: xvfb-run -a bash $0)" >&2
  exit 1
fi
exec build/default/browser/velantrix-diravura "$sample"
