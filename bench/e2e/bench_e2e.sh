#!/usr/bin/env bash
# The whole server under load: 64,000 Int32 tags, every one changing every
# second (bench_e2e_load writes the segment through the driver link, as a
# driver does), each change logged into SQLite or PostgreSQL. Prints, every
# 5 s, the rows logged per second and the depths of the log writers' queues
# (from the server's metrics endpoint), then a summary.
#   bench/e2e/bench_e2e.sh [SECONDS] [TAGS] [sqlite|postgresql]
#                                   (defaults 75, 64000, sqlite)
# PostgreSQL runs in a throwaway cluster of this run (scripts/pg-test-cluster.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
SECONDS_RUN=${1:-75}
TAGS=${2:-64000}
DB=${3:-sqlite}
case $DB in sqlite|postgresql) ;; *) echo "bench_e2e: database is sqlite or postgresql" >&2; exit 2 ;; esac

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target zuziriderazu zd-project bench_e2e_load >/dev/null

WORK=$(mktemp -d /tmp/zd-bench-e2e.XXXXXX)
mkdir -p "$WORK/tmp" "$WORK/config"
export TMPDIR=$WORK/tmp XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=offscreen
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export ZD_INSTANCE_PORT=$(free_port)
METRICS_PORT=$(free_port)
PG_PORT=
PG_DIR=
SERVER=
LOAD=
cleanup() {
    [ -n "$LOAD" ] && kill "$LOAD" 2>/dev/null || true
    if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
    fi
    [ -n "$PG_DIR" ] && scripts/pg-test-cluster.sh stop "$PG_DIR" "$PG_PORT" >/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# One channel without a driver program (protocol 1), TAGS tags: bench_e2e_load feeds it.
/usr/bin/python3 - "$WORK/load.xml" "$TAGS" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("<CTDefinitions><ChannelList><Channel><Name>Load</Name><Id>1</Id>"
            "<ProtokolType>1</ProtokolType><Enabled>1</Enabled></Channel></ChannelList><TagList>")
    for i in range(n):
        f.write(f"<Tag><Name>t{i}</Name><KanalName>Load</KanalName><Kanal_Id>1</Kanal_Id>"
                f"<VariableAddress>{i}</VariableAddress><VariableType>2</VariableType><Id>{i}</Id>"
                "<IsLogging>1</IsLogging><Enabled>1</Enabled><LoggingMethod>2</LoggingMethod>"
                "<LoggingFreq>0</LoggingFreq></Tag>")
    f.write("</TagList></CTDefinitions>")
PY
PROJECT=$WORK/project
t0=$(date +%s)
if [ "$DB" = postgresql ]; then
    PG_PORT=$(free_port)
    PG_DIR=/tmp/zd-bench-pg-$PG_PORT
    scripts/pg-test-cluster.sh start "$PG_DIR" "$PG_PORT" >/dev/null
    build/bin/zd-project create "$PROJECT" --name load --db postgresql --host 127.0.0.1 \
        --port "$PG_PORT" --user postgres --password unused >/dev/null
else
    build/bin/zd-project create "$PROJECT" --name load >/dev/null
fi
build/bin/zd-project import "$PROJECT" "$WORK/load.xml"
build/bin/zd-project settings "$PROJECT" "Metrics/Listen=127.0.0.1:$METRICS_PORT" \
    "Connection/Port=$(free_port)" >/dev/null
echo "bench_e2e: $DB project with $TAGS tags made in $(( $(date +%s) - t0 )) s"

build/bin/zuziriderazu -headless -dir "$PROJECT" -start > "$WORK/server.out" 2> "$WORK/server.err" &
SERVER=$!
for _ in $(seq 600); do
    grep -q "Scada Server is running" "$WORK/server.out" && break
    kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.out" "$WORK/server.err"; exit 1; }
    sleep 0.1
done

build/bin/bench_e2e_load --tags "$TAGS" --seconds "$SECONDS_RUN" > "$WORK/load.out" &
LOAD=$!

metrics() { curl -s "http://127.0.0.1:$METRICS_PORT/metrics"; }
sample() { metrics | awk -v key="$1" '$1 == key { print $2 }'; }
logged() { sample 'zuziriderazu_log_records_written_total{writer="log"}'; }
queues() {
    metrics | awk '$1 ~ /^zuziriderazu_log_queue_depth/ { sub(/.*writer="/, "", $1); sub(/"}/, "", $1); printf "%s %s  ", $1, $2 }
                   $1 == "zuziriderazu_update_tick_seconds" { printf "tick %.3f s", $2 }'
}
calc() { awk "BEGIN { printf \"%.0f\", $1 }"; }

printf "%6s %12s %10s   %s\n" "t (s)" "rows" "rows/s" "queues"
start=$(date +%s.%N)
prev=$(logged); prev_t=$start
first=$prev
while kill -0 "$LOAD" 2>/dev/null; do
    sleep 5
    now=$(date +%s.%N); rows=$(logged)
    printf "%6s %12d %10s   %s\n" "$(calc "$now - $start")" "$rows" \
        "$(calc "($rows - $prev) / ($now - $prev_t)")" "$(queues)"
    prev=$rows; prev_t=$now
done
end=$(date +%s.%N)
# The queue drains after the load.
for _ in $(seq 120); do
    depth=$(sample 'zuziriderazu_log_queue_depth{writer="log"}')
    [ "${depth:-1}" = 0 ] && break
    sleep 1
done
drained=$(date +%s.%N)
total=$(logged)
kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
SERVER=
echo "bench_e2e: $(tail -1 "$WORK/load.out")"
echo "bench_e2e: $DB: $(( prev - first )) rows logged during the load," \
    "$(calc "($prev - $first) / ($end - $start)") rows/s; $total rows written when the queue" \
    "was empty, $(calc "$drained - $end") s after the load"
grep -E "\[ERR\]" "$WORK/server.out" | grep -v "Client service\|Cannot find project file\|ApiWriterLink" | head -5 || true
