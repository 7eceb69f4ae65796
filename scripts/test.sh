#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test.
# Usage: scripts/test.sh [preset]   (default: asan; also default, tsan)
# With asan (CI's run) the fuzz preset is built as well, after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"

# Each phase's wall time, printed at the end (scripts/ci-timing.sh reads it).
phase_start=$SECONDS
phase_times=""
end_phase() {
  phase_times="$phase_times $1=$((SECONDS - phase_start))s"
  phase_start=$SECONDS
}
print_times() { echo "test: times:$phase_times"; }
trap print_times EXIT

bash scripts/install-deps.sh
bash scripts/check-no-qt-in-core.sh
python3 scripts/check-layers.py
bash scripts/check-format.sh
bash scripts/check-vector-kernels.sh
end_phase setup

jobs="$(nproc)"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
end_phase build

# The window tests paint on X servers, as the users' screens do: one Xvfb
# per parallel job, each on a display number it picks itself (-displayfd),
# open only to holders of a fresh cookie, stopped when the script ends. ctest
# hands each window test one server (a resource named in the spec file), so
# window tests run side by side, one per server.
xvfb_dir="$(mktemp -d)"
xvfb_pids=()
stop_xvfb() {
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${xvfb_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$xvfb_dir"
}
trap 'stop_xvfb; print_times' EXIT
cookie="$(mcookie)"
touch "$xvfb_dir/server" "$xvfb_dir/client"
# The server takes every cookie in its file, whatever display it names.
xauth -q -f "$xvfb_dir/server" add :0 . "$cookie"
# -noreset: a server resets when its last client goes and refuses the
# connections that come meanwhile; every window test runs as a program of
# its own, so on a busy machine the next one would start during a reset.
displays=()
for i in $(seq "$jobs"); do
  Xvfb -displayfd 3 -auth "$xvfb_dir/server" -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$xvfb_dir/display$i" >"$xvfb_dir/log$i" 2>&1 &
  xvfb_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$xvfb_dir/display$i" ] && break
    kill -0 "${xvfb_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$xvfb_dir/display$i" ]; then
    echo "test: Xvfb did not start:" >&2
    cat "$xvfb_dir/log$i" >&2
    exit 1
  fi
  number="$(head -n 1 "$xvfb_dir/display$i")"
  displays+=("$number")
  xauth -q -f "$xvfb_dir/client" add ":$number" . "$cookie"
done
servers=""
for number in "${displays[@]}"; do
  servers="$servers${servers:+, }{ \"id\": \"x$number\", \"slots\": 1 }"
done
echo "{ \"version\": { \"major\": 1, \"minor\": 0 }, \"local\": [ { \"xserver\": [ $servers ] } ] }" \
  > "$xvfb_dir/resources.json"
echo "test: window tests on Xvfb displays ${displays[*]/#/:}"

status=0
# Each test program runs under the test reaper, and ctest itself does too:
# whatever any test leaves running is named, killed and fails the run.
DISPLAY=":${displays[0]}" XAUTHORITY="$xvfb_dir/client" "build/$preset/test-tools/vx-test-reaper" \
  ctest --preset "$preset" -j "$jobs" --resource-spec-file "$xvfb_dir/resources.json" || status=$?
end_phase test

# The fuzz build compiles the same sources with clang, which refuses code
# GCC takes; the sanitizer run (CI's) builds it too, through the compiler
# cache, so that such code fails here rather than at the next fuzzing.
if [ "$preset" = asan ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" || status=$?
  end_phase fuzz-build
fi
exit $status
