#!/usr/bin/env bash
# Times ./test.sh as CI runs it: a fresh clone of HEAD on two processors with an empty compiler
# cache (cold), then a second clone in another folder that finds the first one's cache (warm).
# Prints each run's wall time and where it went (scripts/test-times.sh).
#
#   scripts/measure-test-run.sh [CPUS]        (default CPUS: 0,1, as given to taskset -c)
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DIR="$work/ccache"

failed=0
for run in cold warm; do
  git clone -q . "$work/$run"
  started=$SECONDS
  status=0
  (cd "$work/$run" && taskset -c "$cpus" ./test.sh >"$work/$run.log" 2>&1) || status=$?
  echo "== $run: $((SECONDS - started)) s wall, exit $status (processors $cpus)"
  sed -n '/^Stages (wall seconds):/,$p' "$work/$run.log"
  if [ "$status" -ne 0 ]; then
    failed=$status
    grep -E '^[[:space:]]+[0-9]+ - ' "$work/$run.log" || tail -n 40 "$work/$run.log"
  fi
  echo
  ccache --show-stats | sed -n '1,12p'
  echo
done
exit "$failed"
