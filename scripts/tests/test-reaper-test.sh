#!/usr/bin/env bash
# The test reaper (cmake/TestReaper.cpp) passes a test program's result on,
# and fails a run that leaves a process running: a planted leaker, its own
# child or a grandchild whose parent ended, is named, killed and reaped, and
# the run ends a moment after the test rather than when the leaker would.
# A child that ended and was never reaped, and one that ends a moment after
# the test, are no leakers.
# Usage: test-reaper-test.sh <vx-test-reaper>
set -euo pipefail
reaper="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# name | command | expected status (pass: the test's own) | leaves a sleep
cases=(
  "a pass|exit 0|0|no"
  "a failure|exit 3|3|no"
  "a child left running|/bin/sleep 300 & echo \$! > '$work/pid'; exit 0|fail|yes"
  "a grandchild whose parent ended|(/bin/sleep 300 & echo \$! > '$work/pid'); exit 0|fail|yes"
  "a failure that also leaves a child|/bin/sleep 300 & echo \$! > '$work/pid'; exit 5|fail|yes"
  "a child ended and never reaped|/bin/true & exec /bin/sleep 1|0|no"
  "a child that ends a moment after the test|/bin/sleep 0.5 & exit 0|0|no"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name command expected leaves <<<"$c"
  rm -f "$work/pid"
  status=0
  # The output is read to its end: a leaker left running would hold it open.
  output="$("$reaper" /bin/sh -c "$command" 2>&1)" || status=$?
  case "$expected" in
    fail) [ "$status" -ne 0 ] || fail "$name: passed" ;;
    *) [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected" ;;
  esac
  if [ "$leaves" = yes ]; then
    pid="$(cat "$work/pid")"
    if kill -0 "$pid" 2>/dev/null; then
      fail "$name: the leaker $pid still runs"
      kill "$pid" 2>/dev/null || true
    fi
    grep -q "left running by the test, killed: $pid /bin/sleep 300" <<<"$output" || fail "$name: not named: $output"
  else
    grep -q "left running" <<<"$output" && fail "$name: named a leaker: $output"
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cases pass"
