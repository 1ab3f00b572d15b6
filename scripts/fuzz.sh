#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for its share of
# SECONDS over its seed corpus in fuzz/corpus/TARGET/ (inputs that once
# failed are kept there as regression cases, and run first). New inputs go to
# a scratch directory; a failing input is kept in build-fuzz/artifacts/.
# Exits non-zero when a target fails.
#   scripts/fuzz.sh [SECONDS]               default 60, shared by the targets
#   scripts/fuzz.sh --runs N [TARGET...]    N inputs per target (the campaign)
set -euo pipefail
cd "$(dirname "$0")/.."
TOTAL=60
RUNS=0
if [ "${1:-}" = "--runs" ]; then
    RUNS=${2:?--runs needs a number}
    shift 2
elif [ $# -gt 0 ]; then
    TOTAL=$1
    shift
fi
BUILD=build-fuzz
# target:max_len. Small inputs keep every target fast (the frame target at
# tens of thousands of inputs a second) and still hold a few frames, a page
# of some items, a channel with its tags.
ALL=(fuzz_frames:256 fuzz_definition:2048 fuzz_page:2048 fuzz_component:1024 fuzz_web:1536)
TARGETS=()
if [ $# -gt 0 ]; then
    for want in "$@"; do
        for t in "${ALL[@]}"; do [ "${t%%:*}" = "$want" ] && TARGETS+=("$t"); done
    done
else
    TARGETS=("${ALL[@]}")
fi
[ ${#TARGETS[@]} -gt 0 ] || { echo "fuzz: no such target: $*" >&2; exit 2; }

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZD_FUZZ=ON -DZD_BUILD_TESTS=OFF -DZD_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 --target "${TARGETS[@]%%:*}"

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$BUILD/artifacts"
PER=$(( TOTAL / ${#TARGETS[@]} ))
[ "$PER" -ge 1 ] || PER=1
# No allocation stacks and no malloc fill: they cost more than the inputs.
# A failing input is run again with them for the report.
FAST_ASAN=abort_on_error=1:detect_leaks=1:malloc_context_size=0:max_malloc_fill_size=0
export ASAN_OPTIONS=$FAST_ASAN
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_LOGGING_RULES="*.debug=false;*.info=false;*.warning=false"

for entry in "${TARGETS[@]}"; do
    target=${entry%%:*}
    maxlen=${entry##*:}
    mkdir -p "$SCRATCH/$target"
    if [ "$RUNS" -gt 0 ]; then
        limit=(-runs="$RUNS")
        echo "fuzz: $target for $RUNS inputs"
    else
        limit=(-max_total_time="$PER")
        echo "fuzz: $target for ${PER}s"
    fi
    start=$(date +%s.%N)
    # The first directory receives new inputs; the seed corpus is only read.
    # -entropic=0: the entropic schedule's bookkeeping cost a fifth of the time.
    "$BUILD/bin/$target" "${limit[@]}" -timeout=30 -rss_limit_mb=2560 -max_len="$maxlen" \
        -entropic=0 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" \
        "$SCRATCH/$target" "fuzz/corpus/$target" 2>"$BUILD/$target.log" || {
        tail -n 60 "$BUILD/$target.log"
        for artifact in "$BUILD/artifacts/$target-"*; do
            [ -f "$artifact" ] || continue
            echo "fuzz: again with allocation stacks: $artifact" >&2
            ASAN_OPTIONS=abort_on_error=1 "$BUILD/bin/$target" "$artifact" 2>&1 | tail -n 60 || true
        done
        echo "fuzz: $target failed; see $BUILD/$target.log and $BUILD/artifacts/;" \
            "keep the input in fuzz/corpus/$target/ once mended" >&2
        exit 1
    }
    end=$(date +%s.%N)
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/$target.log")
    awk -v t="$target" -v n="${units:-0}" -v s="$start" -v e="$end" \
        'BEGIN { printf "fuzz: %s: %d inputs in %.0f s, %.0f a second, no finding\n", t, n, e - s, n / (e - s) }'
done
