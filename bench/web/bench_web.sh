#!/usr/bin/env bash
# The web API under load, on the real server: a project of TAGS Int32 tags
# (one channel without a driver program; bench_e2e_load changes every tag
# once a second through the driver link), SESSIONS live sockets of
# PER_SESSION tags each (bench_web live), the server's resident memory at
# idle and at its peak, bench_service alone and then while the live load
# runs, and last 100 logins a second for a minute while another address
# keeps trying a wrong password (bench_web logins).
#   bench/web/bench_web.sh [SECONDS] [SESSIONS] [PER_SESSION] [TAGS]
#                                  (defaults 60, 500, 1000, 10000)
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_RUN=${1:-60}
SESSIONS=${2:-500}
PER_SESSION=${3:-1000}
TAGS=${4:-10000}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target zuziriderazu zd-project bench_e2e_load bench_web bench_service >/dev/null

WORK=$(mktemp -d /tmp/zd-bench-web.XXXXXX)
# bench_service runs a server of its own: its segments go elsewhere.
mkdir -p "$WORK/tmp" "$WORK/config" "$WORK/service"
export TMPDIR=$WORK/tmp XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=offscreen
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export ZD_INSTANCE_PORT=$(free_port)
WEB_PORT=$(free_port)
SERVER=
LOAD=
SAMPLER=
cleanup() {
    for p in $LOAD $SAMPLER; do kill "$p" 2>/dev/null || true; done
    if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

/usr/bin/python3 - "$WORK/load.xml" "$TAGS" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("<CTDefinitions><ChannelList><Channel><Name>Load</Name><Id>1</Id>"
            "<ProtokolType>1</ProtokolType><Enabled>1</Enabled></Channel></ChannelList><TagList>")
    for i in range(n):
        f.write(f"<Tag><Name>t{i}</Name><KanalName>Load</KanalName><Kanal_Id>1</Kanal_Id>"
                f"<VariableAddress>{i}</VariableAddress><VariableType>2</VariableType><Id>{i}</Id>"
                "<IsLogging>0</IsLogging><Enabled>1</Enabled></Tag>")
    f.write("</TagList></CTDefinitions>")
PY
PROJECT=$WORK/project
build/bin/zd-project create "$PROJECT" --name webload >/dev/null
build/bin/zd-project import "$PROJECT" "$WORK/load.xml" >/dev/null
build/bin/zd-project user "$PROJECT" bench --password bench-pw --rights -1 >/dev/null
build/bin/zd-project settings "$PROJECT" "Web/Listen=127.0.0.1:$WEB_PORT" "Connection/Port=$(free_port)" \
    "Metrics/Listen=" >/dev/null

build/bin/zuziriderazu -headless -dir "$PROJECT" -start > "$WORK/server.out" 2> "$WORK/server.err" &
SERVER=$!
for _ in $(seq 600); do
    grep -q "Web API listening" "$WORK/server.out" && break
    kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.out" "$WORK/server.err"; exit 1; }
    sleep 0.1
done
CA=$WORK/config/Quorvane/ScadaServer/zuziriderazu-tls.crt
rss() { awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$SERVER/status"; }
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }   # clock ticks of user and system time
HZ=$(getconf CLK_TCK)
sleep 3
echo "bench_web: server idle: $(rss) MiB resident; load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "bench_web: bench_service alone (50 clients, 20 s):"
TMPDIR=$WORK/service build/bin/bench_service --clients 50 --seconds 20 | grep -E "reads per second|latency p99 " | sed 's/^/  /'

LOAD_SECONDS=$(( SECONDS_RUN + 200 ))
build/bin/bench_e2e_load --tags "$TAGS" --seconds "$LOAD_SECONDS" > "$WORK/load.out" &
LOAD=$!
( peak=0; while kill -0 "$SERVER" 2>/dev/null; do r=$(rss); [ "$r" -gt "$peak" ] && peak=$r && echo "$peak" > "$WORK/peak"; sleep 0.5; done ) &
SAMPLER=$!

build/bin/bench_web live --port "$WEB_PORT" --ca "$CA" --sessions "$SESSIONS" --per-session "$PER_SESSION" \
    --tags "$TAGS" --seconds "$SECONDS_RUN" > "$WORK/live.out" &
LIVE=$!
# bench_service once the sessions are in and values flow.
for _ in $(seq 3000); do grep -q "^sessions" "$WORK/live.out" && break; sleep 0.1; done
SERVER_CPU0=$(cpu "$SERVER"); LIVE_CPU0=$(cpu "$LIVE"); T0=$(date +%s.%N)
echo "bench_web: bench_service during the live load (50 clients, 20 s):"
TMPDIR=$WORK/service build/bin/bench_service --clients 50 --seconds 20 | grep -E "reads per second|latency p99 " | sed 's/^/  /'
# The load stops with the measurement, so that the last values are final.
while kill -0 "$LIVE" 2>/dev/null && ! grep -q "^sockets closed" "$WORK/live.out"; do sleep 0.2; done
SERVER_CPU1=$(cpu "$SERVER"); LIVE_CPU1=$(cpu "$LIVE"); T1=$(date +%s.%N)
kill "$LOAD" 2>/dev/null || true; LOAD=
wait "$LIVE" || true
echo "bench_web: $SESSIONS live sockets x $PER_SESSION tags, $TAGS tags changing every second:"
sed 's/^/  /' "$WORK/live.out"
echo "bench_web: server peak $(cat "$WORK/peak") MiB resident"
awk -v s="$(( SERVER_CPU1 - SERVER_CPU0 ))" -v c="$(( LIVE_CPU1 - LIVE_CPU0 ))" -v hz="$HZ" -v t0="$T0" -v t1="$T1" \
    'BEGIN { printf "bench_web: CPU during the live load: server %.0f %%, bench_web client %.0f %% of one core\n", 100 * s / hz / (t1 - t0), 100 * c / hz / (t1 - t0) }'

echo "bench_web: logins, 100 a second for $SECONDS_RUN s:"
build/bin/bench_web logins --port "$WEB_PORT" --ca "$CA" --rate 100 --seconds "$SECONDS_RUN" | sed 's/^/  /'
echo "bench_web: server $(rss) MiB resident after the logins; load average $(cut -d' ' -f1-3 /proc/loadavg)"
grep -E "\[ERR\]" "$WORK/server.out" | grep -v "Cannot find project file\|nothing serves\|no driver" | head -5 || true
