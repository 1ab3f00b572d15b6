#!/usr/bin/env bash
# The whole server under load: 64,000 Int32 tags, every one changing every
# second (bench_e2e_load writes the segment through the driver link, as a
# driver does), each change logged into SQLite. Prints, every 5 s, the rows
# logged per second and the depth of the log writer's queue, then a summary.
#   bench/e2e/bench_e2e.sh [SECONDS] [TAGS]       (defaults 75 and 64000)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
SECONDS_RUN=${1:-75}
TAGS=${2:-64000}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target zuziriderazu zd-project bench_e2e_load >/dev/null

WORK=$(mktemp -d /tmp/zd-bench-e2e.XXXXXX)
mkdir -p "$WORK/tmp" "$WORK/config"
export TMPDIR=$WORK/tmp XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=offscreen
export ZD_INSTANCE_PORT=$(( 56200 + RANDOM % 500 ))
SERVER=
LOAD=
cleanup() {
    [ -n "$LOAD" ] && kill "$LOAD" 2>/dev/null || true
    if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# One channel served inside the server (no driver program), TAGS tags.
/usr/bin/python3 - "$WORK/load.xml" "$TAGS" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("<CTDefinitions><ChannelList><Channel><Name>Load</Name><Id>1</Id>"
            "<ProtokolType>20</ProtokolType><Enabled>1</Enabled></Channel></ChannelList><TagList>")
    for i in range(n):
        f.write(f"<Tag><Name>t{i}</Name><KanalName>Load</KanalName><Kanal_Id>1</Kanal_Id>"
                f"<VariableAddress>{i}</VariableAddress><VariableType>2</VariableType><Id>{i}</Id>"
                "<IsLogging>1</IsLogging><Enabled>1</Enabled><LoggingMethod>2</LoggingMethod>"
                "<LoggingFreq>0</LoggingFreq></Tag>")
    f.write("</TagList></CTDefinitions>")
PY
PROJECT=$WORK/project
t0=$(date +%s)
build/bin/zd-project create "$PROJECT" --name load >/dev/null
build/bin/zd-project import "$PROJECT" "$WORK/load.xml"
echo "bench_e2e: project with $TAGS tags made in $(( $(date +%s) - t0 )) s"

QT_LOGGING_RULES="zd.logqueue.debug=true" build/bin/zuziriderazu -headless -dir "$PROJECT" -start \
    > "$WORK/server.out" 2> "$WORK/server.err" &
SERVER=$!
for _ in $(seq 600); do
    grep -q "Scada Server is running" "$WORK/server.out" && break
    kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.out" "$WORK/server.err"; exit 1; }
    sleep 0.1
done

build/bin/bench_e2e_load --tags "$TAGS" --seconds "$SECONDS_RUN" > "$WORK/load.out" &
LOAD=$!

logged() { sqlite3 "$PROJECT/load_logs.db" ".timeout 5000" "SELECT coalesce(max(taglog_id), 0) FROM tag_log"; }
calc() { awk "BEGIN { printf \"%.0f\", $1 }"; }
queue() { grep -o "log queue [0-9]* last-change queue [0-9]*" "$WORK/server.err" | tail -1; }

printf "%6s %12s %10s   %s\n" "t (s)" "rows" "rows/s" "queues"
start=$(date +%s.%N)
prev=$(logged); prev_t=$start
first=$prev
while kill -0 "$LOAD" 2>/dev/null; do
    sleep 5
    now=$(date +%s.%N); rows=$(logged)
    printf "%6s %12d %10s   %s\n" "$(calc "$now - $start")" "$rows" \
        "$(calc "($rows - $prev) / ($now - $prev_t)")" "$(queue)"
    prev=$rows; prev_t=$now
done
end=$(date +%s.%N)
sleep 5
kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
SERVER=
total=$(logged)
echo "bench_e2e: $(tail -1 "$WORK/load.out")"
echo "bench_e2e: $(( prev - first )) rows logged during the load," \
    "$(calc "($prev - $first) / ($end - $start)") rows/s; $total rows in tag_log after shutdown"
echo "bench_e2e: queue depth at the end of the load: $(queue)"
grep -E "\[ERR\]" "$WORK/server.out" | grep -v "Client service\|Cannot find project file" | head -5 || true
