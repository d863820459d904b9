#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Tavlora with the arguments
# given (--documents DIR, --idiom phone|pad).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
tavlora_install_packages

build=build-release
# As in test.sh: a clone in another folder compiles from the same cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVLORA_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target tavlora
exec "$build/app/tavlora" "$@"
