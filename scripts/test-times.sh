#!/usr/bin/env bash
# Prints where a run of ./test.sh spent its time: each of its stages (from the stage file it
# writes) and each test label (from CTest's JUnit report), with the slowest tests.
#
#   scripts/test-times.sh [BUILD_DIR]      (default: build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
stages="$build/test-stages.txt"
report="$build/ctest-results.xml"

if [ -f "$stages" ]; then
  echo "Stages (wall seconds):"
  awk '{ printf "  %-12s %6d\n", $1, $2; total += $2 } END { printf "  %-12s %6d\n", "total", total }' "$stages"
fi

if [ -f "$report" ]; then
  # One line per test: seconds, then the name (the label is the name up to its first dot).
  tests=$(sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.e+-]*\)".*/\2 \1/p' "$report")
  echo
  echo "Tests by label (seconds summed over processes; CTest runs several at once):"
  awk '{ split($2, part, "."); seconds[part[1]] += $1; count[part[1]] += 1 }
       END { for (label in seconds) printf "  %-22s %5d tests %8.1f s\n", label, count[label], seconds[label] }' \
    <<<"$tests" | sort -k4 -g -r
  awk '{ total += $1 } END { printf "  %-22s %5d tests %8.1f s\n", "all", NR, total }' <<<"$tests"
  echo
  echo "Slowest tests:"
  sort -g -r <<<"$tests" | head -n 15 | awk '{ printf "  %7.2f s  %s\n", $1, $2 }'
fi
