#!/usr/bin/env bash
# Starts the demo plant again and again under load and measures, for every
# start, the time from the server's start (its "running on port" console
# line) to the first value it logs (a tag_log row written after the launch). A start that logs nothing within
# the limit, or that prints the shared-memory read error, counts as failed.
#   bench/e2e/bench_starts.sh [STARTS] [LOADERS] [LIMIT_S]   (defaults 200, 2, 5)
# LOADERS busy loops keep both cores loaded meanwhile (0: none).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
STARTS=${1:-200}
LOADERS=${2:-2}
LIMIT_S=${3:-5}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target zuziriderazu zd-project zd-modbus-sim ModbusLink ApiWriterLink >/dev/null

WORK=$(mktemp -d /tmp/zd-bench-starts.XXXXXX)
mkdir -p "$WORK/tmp" "$WORK/config"
export TMPDIR=$WORK/tmp XDG_CONFIG_HOME=$WORK/config HOME=$WORK QT_QPA_PLATFORM=offscreen
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export ZD_INSTANCE_PORT=$(free_port)
SIM_PORT=$(free_port)
SIM=
SERVER=
LOAD_PIDS=()
cleanup() {
    for p in "${LOAD_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
    fi
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null || true
    [ -n "${ZD_KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

DEMO=$WORK/demo
build/bin/zd-project create "$DEMO" --name demo >/dev/null
sed "s/<ServerPORT>15020</<ServerPORT>$SIM_PORT</" demo/demo-project.xml > "$WORK/demo.xml"
build/bin/zd-project import "$DEMO" "$WORK/demo.xml" >/dev/null
build/bin/zd-project settings "$DEMO" "Connection/Port=$(free_port)" >/dev/null
build/bin/zd-modbus-sim --port "$SIM_PORT" > "$WORK/sim.log" 2>&1 &
SIM=$!

for _ in $(seq "$LOADERS"); do
    (while :; do :; done) &
    LOAD_PIDS+=($!)
done

LOGS=$DEMO/demo_logs.db
failed=0
times=()
for i in $(seq "$STARTS"); do
    launch_ms=$(date +%s%3N)
    build/bin/zuziriderazu -headless -dir "$DEMO" -start > "$WORK/run.log" 2>&1 &
    SERVER=$!
    first=
    running_ms=
    deadline=$((launch_ms + (LIMIT_S + 10) * 1000))
    while [ "$(date +%s%3N)" -lt "$deadline" ]; do
        if [ -z "$running_ms" ] && grep -q "is running on port" "$WORK/run.log"; then
            running_ms=$(date +%s%3N)
        fi
        n=$(sqlite3 "$LOGS" "SELECT COUNT(*) FROM tag_log WHERE logtime > $launch_ms AND data_value = data_value" 2>/dev/null || echo 0)
        if [ "${n:-0}" -gt 0 ]; then
            first=$(( $(date +%s%3N) - ${running_ms:-$launch_ms} ))
            break
        fi
        sleep 0.1
    done
    ended_early=
    if kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER" 2>/dev/null || true
        wait "$SERVER" 2>/dev/null || true
    else
        # The server ended by itself before the stop: that is a failure too.
        code=0; wait "$SERVER" 2>/dev/null || code=$?
        ended_early="ended by itself with status $code"
    fi
    SERVER=
    readerr=$(grep -c "cannot be read from shared memory" "$WORK/run.log" || true)
    if [ -z "$first" ] || [ "$first" -gt $((LIMIT_S * 1000)) ] || [ "$readerr" != 0 ] || [ -n "$ended_early" ]; then
        failed=$((failed + 1))
        echo "start $i: first logged value ${first:-none} ms, read errors $readerr${ended_early:+, $ended_early}"
        cp "$WORK/run.log" "/tmp/zd-bench-starts-failed-$i.log"
    fi
    [ -n "$first" ] && times+=("$first")
    if [ $((i % 20)) -eq 0 ]; then echo "bench_starts: $i starts, $failed failed"; fi
done

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
count=$(printf '%s\n' "${times[@]}" | grep -c . || true)
median=$(echo "$sorted" | awk -v n="$count" 'NR == int((n + 1) / 2)')
worst=$(echo "$sorted" | tail -n 1)
echo "bench_starts: $STARTS starts under $LOADERS busy loops: $failed without a logged value within ${LIMIT_S} s;"
echo "bench_starts: start to first logged value: median ${median:-none} ms, worst ${worst:-none} ms"
[ "$failed" -eq 0 ]
