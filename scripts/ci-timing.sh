#!/usr/bin/env bash
# Runs CI as a small loaded machine would: `.ci/run` on a fresh clone, pinned
# to two processors (so builds and ctest run two at a time), with two
# busy-loop processes on the same processors; prints the set-up, build and
# test times and the compiler cache's hits for the run.
#
# Usage: scripts/ci-timing.sh [repository] [processors]
#   repository   what to clone (default: this checkout's committed HEAD)
#   processors   taskset list of two processors (default: 0,1)
# VX_CI_KEEP=1 keeps the clone (its folder is printed); VX_CI_COLD=1 runs
# with an empty compiler cache of its own (a machine's first run).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
repo="${1:-$here}"
cpus="${2:-0,1}"

work="$(mktemp -d "${TMPDIR:-/tmp}/vx-ci-timing.XXXXXX")"
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "${VX_CI_KEEP:-0}" = 1 ]; then echo "ci-timing: clone kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

git clone -q "$repo" "$work/clone"
echo "ci-timing: $(git -C "$work/clone" log --oneline -1) on processors $cpus"

# Two processes that only spin, on the same processors as the run.
IFS=',' read -r -a cpu_list <<< "$cpus"
for cpu in "${cpu_list[@]}"; do
  taskset -c "$cpu" bash -c 'while :; do :; done' &
  busy+=($!)
done

# The cache's own log of this run's compilations (other builds on the
# machine share the cache, so its global counters would mix them in).
export CCACHE_STATSLOG="$work/ccache-stats.log"
if [ "${VX_CI_COLD:-0}" = 1 ]; then
  export CCACHE_DIR="$work/ccache"
  echo "ci-timing: cold compiler cache in $CCACHE_DIR"
fi
start=$SECONDS
status=0
taskset -c "$cpus" bash "$work/clone/.ci/run" > "$work/ci.log" 2>&1 || status=$?
total=$((SECONDS - start))

tail -n 30 "$work/ci.log"
echo "ci-timing: exit $status after ${total}s (wall, whole run)"
grep -h '^test: times:' "$work/ci.log" || echo "ci-timing: the run printed no phase times"
if [ -s "$CCACHE_STATSLOG" ] && command -v ccache >/dev/null; then
  ccache --show-log-stats 2>/dev/null | grep -Ei 'hits|misses|cacheable' || true
fi
cp "$work/ci.log" "$here/build/ci-timing-last.log" 2>/dev/null || true
exit $status
