#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs them for about SECONDS
# in total over the seed corpus in fuzz/corpus/. New inputs go to a scratch
# directory; a crashing input is kept in build-fuzz/artifacts/.
# Exits non-zero when a target crashes.
#   scripts/fuzz.sh [SECONDS]     default 60
set -euo pipefail
cd "$(dirname "$0")/.."
TOTAL=${1:-60}
BUILD=build-fuzz
TARGETS=(fuzz_frames)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZD_FUZZ=ON -DZD_BUILD_TESTS=OFF -DZD_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 --target "${TARGETS[@]}"

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$BUILD/artifacts"
PER=$(( TOTAL / ${#TARGETS[@]} ))
[ "$PER" -ge 1 ] || PER=1
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in "${TARGETS[@]}"; do
    mkdir -p "$SCRATCH/$target"
    echo "fuzz: $target for ${PER}s"
    # The first directory receives new inputs; the seed corpus is only read.
    "$BUILD/bin/$target" -max_total_time="$PER" -timeout=30 -rss_limit_mb=2560 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" \
        "$SCRATCH/$target" "fuzz/corpus/$target" 2>"$BUILD/$target.log" || {
        tail -n 60 "$BUILD/$target.log"
        echo "fuzz: $target failed; see $BUILD/$target.log and $BUILD/artifacts/" >&2
        exit 1
    }
    grep -E "^stat::number_of_executed_units|^Done" "$BUILD/$target.log" || true
done
