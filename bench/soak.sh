#!/usr/bin/env bash
# Soak run of the whole server: the demo plant (zd-modbus-sim, ModbusLink,
# seven logged tags) plus a load channel of LOAD_TAGS tags changing every
# second, two clients polling, one client connecting and leaving every few
# seconds, and history queries on the log database. Every minute it prints
# the server's memory, file descriptors and threads, the driver's memory,
# the log writers' queue depths, the rows logged and the history query time;
# at the end the growth after the first minutes.
#   bench/soak.sh DURATION              e.g. 3600, 90m, 24h
#   LOAD_TAGS=1000 (default)            tags of the load channel
#   SOAK_BIN=DIR                        programs to run (default build/bin)
#   SOAK_EXTRA_XML=FILE                 another definition file to import
#                                       (alarm definitions, more tags)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

duration=${1:?usage: bench/soak.sh DURATION (seconds, or with m / h)}
case $duration in
*h) DURATION=$(( ${duration%h} * 3600 )) ;;
*m) DURATION=$(( ${duration%m} * 60 )) ;;
*) DURATION=$duration ;;
esac
LOAD_TAGS=${LOAD_TAGS:-1000}
BIN=${SOAK_BIN:-}
if [ -z "$BIN" ]; then
    cmake -S . -B build -G Ninja >/dev/null
    cmake --build build -j2 --target zuziriderazu zd-project zd-modbus-sim ModbusLink ApiWriterLink zd-client \
        bench_e2e_load >/dev/null
    BIN=$ROOT/build/bin
fi

WORK=$(mktemp -d /tmp/zd-soak.XXXXXX)
mkdir -p "$WORK/tmp" "$WORK/config"
export TMPDIR=$WORK/tmp XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=offscreen
export ZD_INSTANCE_PORT=$(( 56700 + RANDOM % 300 ))
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
SIM_PORT=$(free_port)
CLIENT_PORT=$(free_port)
PIDS=()
SERVER=
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    [ -n "${SOAK_KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

PROJECT=$WORK/project
sed "s/<ServerPORT>15020</<ServerPORT>$SIM_PORT</" demo/demo-project.xml > "$WORK/demo.xml"
/usr/bin/python3 - "$WORK/load.xml" "$LOAD_TAGS" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("<CTDefinitions><ChannelList><Channel><Name>Load</Name><Id>9</Id>"
            "<ProtokolType>1</ProtokolType><Enabled>1</Enabled></Channel></ChannelList><TagList>")
    for i in range(1000, 1000 + n):
        f.write(f"<Tag><Name>load{i}</Name><KanalName>Load</KanalName><Kanal_Id>9</Kanal_Id>"
                f"<VariableAddress>{i}</VariableAddress><VariableType>2</VariableType><Id>{i}</Id>"
                "<IsLogging>1</IsLogging><Enabled>1</Enabled><LoggingMethod>2</LoggingMethod>"
                "<LoggingFreq>0</LoggingFreq></Tag>")
    f.write("</TagList></CTDefinitions>")
PY
"$BIN/zd-project" create "$PROJECT" --name soak --admin-password "soak-admin-$RANDOM$RANDOM" >/dev/null
"$BIN/zd-project" import "$PROJECT" "$WORK/demo.xml" >/dev/null
"$BIN/zd-project" import "$PROJECT" "$WORK/load.xml" >/dev/null
[ -n "${SOAK_EXTRA_XML:-}" ] && "$BIN/zd-project" import "$PROJECT" "$SOAK_EXTRA_XML" >/dev/null
"$BIN/zd-project" settings "$PROJECT" "Connection/Port=$CLIENT_PORT" >/dev/null
"$BIN/zd-project" user "$PROJECT" soak --password soak-pw --rights -1 --alarms all >/dev/null
# The archive clients download, as scripts/run.sh makes it for the demo.
mkdir -p "$PROJECT/pages" && cp demo/pages/*.sca "$PROJECT/pages/"
"$BIN/zd-project" pack "$PROJECT" >/dev/null

"$BIN/zd-modbus-sim" --port "$SIM_PORT" --set 40001=Float32:12.5 --set 40003=UInt32:1500 \
    > "$WORK/sim.log" 2>&1 &
PIDS+=($!)
QT_LOGGING_RULES="zd.logqueue.debug=true" "$BIN/zuziriderazu" -headless -dir "$PROJECT" -start \
    > "$WORK/server.out" 2> "$WORK/server.err" &
SERVER=$!
for _ in $(seq 600); do
    grep -q "Scada Server is running" "$WORK/server.out" && break
    kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.out" "$WORK/server.err"; exit 1; }
    sleep 0.1
done
echo "soak: server $SERVER on $PROJECT, $LOAD_TAGS load tags + the demo plant, $DURATION s"

"$BIN/bench_e2e_load" --tags "$LOAD_TAGS" --first 1000 --seconds "$DURATION" > "$WORK/load.out" &
PIDS+=($!)
# The clients verify the server against the certificate it made for itself.
SERVER_CERT=${XDG_CONFIG_HOME:-$HOME/.config}/Quorvane/ScadaServer/zuziriderazu-tls.crt
client() {
    "$BIN/zd-client" --port "$CLIENT_PORT" --ca-file "$SERVER_CERT" --user soak --password soak-pw "$@"
}
# Two operators watching, reconnecting if their session ends.
for ids in "1 2 3 4 5" "6 7 1000 1001 1002"; do
    ( while true; do client watch $ids --interval 1000 >/dev/null 2>&1 || sleep 1; done ) &
    PIDS+=($!)
done
# A client that comes and goes: leaks per connection show here.
( n=0; while true; do
    if client read 1 2 3 >/dev/null 2>&1; then n=$((n + 1)); echo "$n" > "$WORK/reads"; fi
    sleep 3
  done ) &
PIDS+=($!)

LOGDB=$PROJECT/soak_logs.db
history_ms() {
    local t0 t1
    t0=$(date +%s%N)
    sqlite3 "$LOGDB" ".timeout 10000" \
        "SELECT tag_id, count(*), min(data_value), max(data_value) FROM tag_log
         WHERE logtime >= (strftime('%s','now') - 600) * 1000 AND tag_id IN (1, 2, 3, 1000, 1500)
         GROUP BY tag_id" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000000 ))
}
( while true; do history_ms > "$WORK/history"; sleep 20; done ) &
PIDS+=($!)

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# Anonymous memory alone: the heap and stacks, without mapped files.
anon_kb() { awk '/^RssAnon/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
threads() { awk '/^Threads/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
driver_pid() { pgrep -P "$SERVER" -f ModbusLink | head -1 || true; }
queues() {
    grep -o "log queue [0-9]* last-change queue [0-9]*" "$WORK/server.err" | tail -1 \
        | awk '{ print $3, $6 }'
}
rows() { sqlite3 "$LOGDB" ".timeout 10000" "SELECT coalesce(max(taglog_id), 0) FROM tag_log" 2>/dev/null || echo 0; }

printf "%5s %9s %9s %5s %4s %9s %9s %9s %11s %8s %6s %7s\n" "min" "rss(kB)" "anon(kB)" "fds" "thr" \
    "drv(kB)" "logq" "lctq" "rows" "rows/s" "reads" "hist_ms" | tee "$WORK/report"
start=$(date +%s)
prev_rows=$(rows); prev_t=$start
minute=0
declare -a RSS ANON FDS
while [ $(( $(date +%s) - start )) -lt "$DURATION" ]; do
    sleep $(( 60 - ( $(date +%s) - start ) % 60 ))
    kill -0 "$SERVER" 2>/dev/null || { echo "soak: the server ended"; tail -20 "$WORK/server.out"; exit 1; }
    minute=$((minute + 1))
    now=$(date +%s); r=$(rows)
    read -r logq lctq <<<"$(queues)"
    drv=$(driver_pid)
    RSS[$minute]=$(rss_kb "$SERVER"); ANON[$minute]=$(anon_kb "$SERVER"); FDS[$minute]=$(fds "$SERVER")
    printf "%5d %9d %9d %5d %4d %9d %9s %9s %11d %8d %6s %7s\n" "$minute" "${RSS[$minute]}" "${ANON[$minute]}" \
        "${FDS[$minute]}" "$(threads "$SERVER")" "$( [ -n "$drv" ] && rss_kb "$drv" || echo 0)" \
        "${logq:--}" "${lctq:--}" "$r" $(( (r - prev_rows) / (now - prev_t) )) \
        "$(cat "$WORK/reads" 2>/dev/null || echo 0)" "$(cat "$WORK/history" 2>/dev/null || echo -)" \
        | tee -a "$WORK/report"
    prev_rows=$r; prev_t=$now
done

# Growth from minute 5 (start-up caches filled) to the end.
base=$(( minute >= 10 ? 5 : 1 ))
echo "soak: server memory ${RSS[$base]} kB at minute $base, ${RSS[$minute]} kB at minute $minute" \
    "($(( RSS[minute] - RSS[base] )) kB), anonymous ${ANON[$base]} -> ${ANON[$minute]} kB" \
    "($(( ANON[minute] - ANON[base] )) kB); file descriptors ${FDS[$base]} -> ${FDS[$minute]}"
grep -E "^\[ERR\]" "$WORK/server.out" | sort | uniq -c | sort -rn | head -10 || true
kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
SERVER=
echo "soak: shutdown: $(grep -c "not written" "$WORK/server.out" || true) lost-record lines"
