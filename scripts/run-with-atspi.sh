#!/usr/bin/env bash
# Runs a command with the system's accessibility bridge on and a client
# listening, as under a screen reader or an on-screen keyboard: a session
# bus of its own, the accessibility bus and registry it starts, a client
# that listens for focus changes, and Qt's bridge always on. Everything it
# started ends with it. The command's result is the script's.
# Usage: run-with-atspi.sh <command> [arguments...]
set -euo pipefail
if [ -z "${VX_ATSPI_SESSION:-}" ]; then
  # The accessibility bus's socket goes into the runtime folder: one of its
  # own, so that runs side by side do not meet.
  runtime="$(mktemp -d)"
  status=0
  VX_ATSPI_SESSION=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- bash "$0" "$@" || status=$?
  rm -rf "$runtime"
  exit "$status"
fi

out="$XDG_RUNTIME_DIR/client.out"
/usr/bin/python3 - >"$out" 2>&1 <<'PY' &
import pyatspi

def on_focus(event):
    pass

pyatspi.Registry.registerEventListener(on_focus, "focus:")
print("listening", flush=True)
pyatspi.Registry.start()
PY
client=$!
end_client() {
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}
trap end_client EXIT
for _ in $(seq 600); do
  grep -q '^listening' "$out" && break
  kill -0 "$client" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^listening' "$out"; then
  echo "run-with-atspi: the listening client did not start:" >&2
  cat "$out" >&2
  exit 1
fi
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VX_TEST_ACCESSIBILITY_BRIDGE=atspi "$@"
