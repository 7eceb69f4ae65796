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

# The window tests paint on an X server, as the users' screens do: one Xvfb
# for the whole run, on a display number it picks itself (-displayfd), open
# only to holders of a fresh cookie, stopped when the script ends.
xvfb_dir="$(mktemp -d)"
xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$xvfb_dir"
}
trap stop_xvfb EXIT
cookie="$(mcookie)"
touch "$xvfb_dir/server" "$xvfb_dir/client"
# The server takes every cookie in its file, whatever display it names.
# -noreset: a server resets when its last client goes and refuses the
# connections that come meanwhile; every window test runs as a program of
# its own, so on a busy machine the next one would start during a reset.
xauth -q -f "$xvfb_dir/server" add :0 . "$cookie"
Xvfb -displayfd 3 -auth "$xvfb_dir/server" -screen 0 1920x1080x24 -nolisten tcp -noreset \
  3>"$xvfb_dir/display" >"$xvfb_dir/log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$xvfb_dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$xvfb_dir/display" ]; then
  echo "test: Xvfb did not start:" >&2
  cat "$xvfb_dir/log" >&2
  exit 1
fi
display=":$(head -n 1 "$xvfb_dir/display")"
xauth -q -f "$xvfb_dir/client" add "$display" . "$cookie"
echo "test: window tests on Xvfb $display"

DISPLAY="$display" XAUTHORITY="$xvfb_dir/client" ctest --preset "$preset" -j "$jobs"
