#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
# Exits non-zero on any failure.
#   scripts/test.sh              normal build in build/, all tests, a bounded fuzz run
#   ZD_SANITIZE=1 scripts/test.sh   the same tests in build-asan/ under ASan/UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

scripts/setup.sh

JOBS=$(nproc)
if [ "${ZD_SANITIZE:-0}" = 1 ]; then
    BUILD=build-asan
    EXTRA=(-DZD_SANITIZE=ON -DZD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    BUILD=build
    EXTRA=()
fi

# A full build takes about 1 GB; say what the disk holds in case it fails.
df -h . | tail -n 1 | awk '{print "test.sh: " $4 " free on " $6}'

cmake -S . -B "$BUILD" -G Ninja "${EXTRA[@]}"
cmake --build "$BUILD" -j "$JOBS"

# Tests that need a database server or a peer start their own on loopback.
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600)

if [ "${ZD_SANITIZE:-0}" != 1 ] && [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh "${ZD_FUZZ_SECONDS:-60}"
fi
