#!/usr/bin/env bash
# Installs what is missing, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
build=build-test

# Where the time goes, stage by stage; printed with the tests' own figures on every way out.
stage_lines=""
stage_started=$SECONDS
stage_done() {
  stage_lines+="$1 $((SECONDS - stage_started))"$'\n'
  stage_started=$SECONDS
}
report_times() {
  [ -d "$build" ] || return 0
  printf '%s' "$stage_lines" >"$build/test-stages.txt"
  echo
  scripts/test-times.sh "$build" || true
}

source scripts/packages.sh
tavlora_install_packages
stage_done install
scripts/check-format.sh
stage_done format

# A throwaway PostgreSQL cluster for the cloud record database's server tests: its own folder,
# owned by an unprivileged user (the server refuses to run as root), reachable only on
# 127.0.0.1 at a free port, no Unix socket, gone on every way out of this script.
pg_folder=""
pg_as=()
pg_bin=""
stop_test_postgres() {
  if [ -n "$pg_folder" ]; then
    "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_folder/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$pg_folder"
    pg_folder=""
  fi
}
start_test_postgres() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  pg_folder=$(mktemp -d)
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody: "$pg_folder"
    pg_as=(runuser -u nobody --)
  fi
  "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_folder/data" -U tavlora_admin --auth=trust -E UTF8 --locale=C >/dev/null
  # TLS with a certificate that no client trusts: a URL that asks for a verified server must fail.
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
    -keyout "$pg_folder/data/server.key" -out "$pg_folder/data/server.crt" >/dev/null 2>&1
  chmod 600 "$pg_folder/data/server.key"
  [ "$(id -u)" -ne 0 ] || chown nobody: "$pg_folder/data/server.key" "$pg_folder/data/server.crt"
  local port="" candidate
  for candidate in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      port=$candidate
      break
    fi
  done
  [ -n "$port" ] || { echo "No free port for the test PostgreSQL server" >&2; return 1; }
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_folder/data" -l "$pg_folder/data/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='' -c ssl=on" start >/dev/null
  "$pg_bin/psql" -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U tavlora_admin -d postgres \
    -c "CREATE ROLE tavlora_test LOGIN CREATEROLE CREATEDB" -c "CREATE DATABASE tavlora_test OWNER tavlora_test" >/dev/null
  # The record tables belong to the administrator, as on a real server; the tests sync as others.
  "$pg_bin/psql" -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U tavlora_admin -d tavlora_test \
    -f platform/cloud/CKPostgresSetup.sql >/dev/null
  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=tavlora_test PGDATABASE=tavlora_test
  export TAVLORA_TEST_POSTGRES_URL="postgresql://tavlora_test@127.0.0.1:$port/tavlora_test"
}
test_folder=""
finish() {
  stop_test_postgres
  [ -z "$test_folder" ] || rm -rf "$test_folder"
  report_times
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_test_postgres
stage_done postgres

# A clone in another folder compiles from the same cache: paths are hashed relative to the
# source folder, and the build folder is left out of the hash although debug information
# names it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Line tables are all that the sanitizers' reports need; full debug information makes the
# objects three times as large to write and link.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTAVLORA_SANITIZE=ON
stage_done configure
cmake --build "$build" -j "$(nproc)"
stage_done build

export QT_QPA_PLATFORM=offscreen
# The leak checker of this compiler misreads the thread-local blocks of libraries loaded at run
# time under this C library, and then crashes scanning a range that is not memory; which test it
# hits depends only on how the binary is laid out. Those blocks are not scanned.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Each test keeps its libraries, settings and caches in a folder of its own under TMPDIR. In
# memory, the many saves of the tests no longer wait for the disk to flush them; where /dev/shm
# is small, they stay on disk.
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 2097152 ]; then
  test_folder=$(mktemp -d -p /dev/shm tavlora-tests.XXXXXX)
  export TMPDIR=$test_folder
fi
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --output-junit "$PWD/ctest-results.xml") || status=$?
stage_done tests
exit $status
