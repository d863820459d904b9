#!/usr/bin/env bash
# Fails when a C++ file of the tree drifts from .clang-format; prints the files that do.
# `scripts/check-format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One run over every file: clang-format names each drifting file in its warnings.
mapfile -t drifting < <(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ ${#drifting[@]} -gt 0 ]; then
  echo "These files drift from .clang-format (scripts/check-format.sh --fix formats them):"
  printf '  %s\n' "${drifting[@]}"
  exit 1
fi
