#!/usr/bin/env bash
# The whole server under load: 64,000 Int32 tags, every one changing every
# second (bench_e2e_load writes the segment through the driver link, as a
# driver does), each change logged into SQLite or PostgreSQL. Prints, every
# 5 s, the rows logged per second and the depths of the log writers' queues
# (from the server's metrics endpoint), then a summary.
#   bench/e2e/bench_e2e.sh [SECONDS] [TAGS] [sqlite|postgresql] [cleanup]
#                                   (defaults 75, 64000, sqlite)
# With cleanup the log first gets a day of old rows (500 tags every second,
# 43.2 million rows, three days old; CLEANUP_TAGS changes the tags) and the
# daily clean-up of rows older than two days is set to ring 30 s into the
# load: the summary then gives the deepest log queue seen, against one
# second of input (TAGS rows), and the clean-up's own console lines.
# PostgreSQL runs in a throwaway cluster of this run (scripts/pg-test-cluster.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
SECONDS_RUN=${1:-75}
TAGS=${2:-64000}
DB=${3:-sqlite}
CLEANUP=${4:-}
CLEANUP_TAGS=${CLEANUP_TAGS:-500}
case $DB in sqlite|postgresql) ;; *) echo "bench_e2e: database is sqlite or postgresql" >&2; exit 2 ;; esac
case $CLEANUP in ""|cleanup) ;; *) echo "bench_e2e: the fourth argument is cleanup" >&2; exit 2 ;; esac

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

if [ -n "$CLEANUP" ]; then
    # A day of rows three days old, in time order as the log writer stores them.
    t1=$(date +%s)
    old=$(( ($(date +%s) - 3 * 86400) / 3600 * 3600 ))
    if [ "$DB" = postgresql ]; then
        PGHOST=127.0.0.1 PGPORT=$PG_PORT PGUSER=postgres psql -q -v ON_ERROR_STOP=1 load <<SQL
DO \$\$
DECLARE h bigint; c text;
BEGIN
    FOR h IN SELECT generate_series($old, $old + 86400 - 3600, 3600) LOOP
        c := logs.taglog_partition_create(h * 1000);
        EXECUTE format('INSERT INTO logs.%I (tag_id, data_value, logtime, logdate) SELECT t, '
                       '(s * 7 + t) %% 1000 / 8.0, (%s::bigint + s) * 1000, to_timestamp(%s + s) '
                       'FROM generate_series(0, 3599) s, generate_series(100001, %s) t ORDER BY s, t',
                       c, h, h, 100000 + $CLEANUP_TAGS);
        COMMIT;
    END LOOP;
END
\$\$;
ANALYZE logs.tag_log;
SQL
    else
        sqlite3 "$PROJECT/load_logs.db" <<SQL
PRAGMA journal_mode=WAL;
WITH RECURSIVE s(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM s WHERE s < 86399),
t(t) AS (SELECT 100001 UNION ALL SELECT t + 1 FROM t WHERE t < 100000 + $CLEANUP_TAGS)
INSERT INTO tag_log (tag_id, data_value, logtime, logdate)
SELECT t, (s * 7 + t) % 1000 / 8.0, ($old + s) * 1000,
       strftime('%Y-%m-%d %H:%M:%S', $old + s, 'unixepoch', 'localtime') FROM s, t;
SQL
    fi
    echo "bench_e2e: $(( CLEANUP_TAGS * 86400 )) old rows stored in $(( $(date +%s) - t1 )) s"
    # The clean-up rings 30 s into the load (the server starts within seconds).
    ring=$(date -d '+40 seconds' +%H:%M:%S)
    sed -i "/^\[Proje\]/a EnableAutoClean=true\nAutoCleanOlderThan=2\nCleanTagLogs=true\nAutoCleanRunTime=$ring" \
        "$PROJECT/QuorvaneScada.ini"
fi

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
deepest=0
while kill -0 "$LOAD" 2>/dev/null; do
    for _ in 1 2 3 4 5; do
        sleep 1
        depth=$(sample 'zuziriderazu_log_queue_depth{writer="log"}')
        deepest=$(awk -v a="$deepest" -v b="${depth:-0}" 'BEGIN { print (b + 0 > a + 0) ? b + 0 : a + 0 }')
    done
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
echo "bench_e2e: deepest log queue seen (sampled every second): $deepest records" \
    "($(awk "BEGIN { printf \"%.2f\", $deepest / $TAGS }") s of input)"
if [ -n "$CLEANUP" ]; then
    grep -hE "time to clean|Clean-up" "$WORK/server.out" \
        "$WORK/server.err" | head -12 || true
fi
grep -E "\[ERR\]" "$WORK/server.out" | grep -v "Client service\|Cannot find project file\|ApiWriterLink" | head -5 || true
