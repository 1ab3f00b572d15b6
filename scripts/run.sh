#!/usr/bin/env bash
# Installs what is needed, builds the server and runs it headless on the demo
# project (the web API on 127.0.0.1:8443): a Modbus TCP channel to zd-modbus-sim on 127.0.0.1:15020 with tags
# of several types, a formula tag, deadband and periodic tags, all logged; a
# server-information channel of macro tags; one alarm; and a screen page
# packed into the project archive that clients download.
#   scripts/run.sh                          demo in build/demo-project
#   ZD_DEMO_DIR=/srv/plant scripts/run.sh   another project directory
#   ZD_DEMO_MQTT=1 scripts/run.sh           also the MQTT channel "Site" and
#                                           a mosquitto broker on 127.0.0.1:18830
# Extra arguments go to the server (e.g. -uid 7). The history is shown by
# scripts/demo-history.sh. Ctrl+C (or SIGTERM) stops the server the way
# "Shutdown server" does, then the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

scripts/setup.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target zuziriderazu zd-project zd-modbus-sim ModbusLink ApiWriterLink \
    MqttLink zd-client

DEMO=${ZD_DEMO_DIR:-$ROOT/build/demo-project}
SIM_PORT=15020
if [ ! -f "$DEMO/QuorvaneScada.ini" ]; then
    # The user admin gets ZD_DEMO_ADMIN_PASSWORD, or a random password that
    # zd-project prints here once.
    build/bin/zd-project create "$DEMO" --name demo \
        ${ZD_DEMO_ADMIN_PASSWORD:+--admin-password "$ZD_DEMO_ADMIN_PASSWORD"}
    build/bin/zd-project import "$DEMO" demo/demo-project.xml
    # The web API on the loopback address (README, "Web API").
    build/bin/zd-project settings "$DEMO" Web/Listen=127.0.0.1:8443 >/dev/null
    # The demo's operator for the browser screens (loopback only).
    build/bin/zd-project user "$DEMO" operator --password operator --rights -1 --alarms all >/dev/null
    echo "run: created the demo project in $DEMO"
fi
# The demo page is installed when the project lacks it (pages of its own
# stay as they are); the archive clients download is rebuilt at every run.
mkdir -p "$DEMO/pages"
for page in demo/pages/*.sca; do
    [ -e "$DEMO/pages/$(basename "$page")" ] || cp "$page" "$DEMO/pages/"
done
build/bin/zd-project pack "$DEMO"

# The optional MQTT part: channel "Site" (demo/demo-mqtt.xml) and a broker of
# its own, which mosquitto_pub and mosquitto_sub talk to.
MQTT_PORT=18830
BROKER=
if [ "${ZD_DEMO_MQTT:-0}" = 1 ]; then
    if [ ! -f "$DEMO/.mqtt-imported" ]; then
        build/bin/zd-project import "$DEMO" demo/demo-mqtt.xml
        touch "$DEMO/.mqtt-imported"
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$MQTT_PORT") 2>/dev/null; then
        echo "run: a broker already listens on 127.0.0.1:$MQTT_PORT; using it"
    else
        printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$MQTT_PORT" "$(id -un)" \
            > "$DEMO/mosquitto.conf"
        mosquitto -c "$DEMO/mosquitto.conf" > "$DEMO/mosquitto.log" 2>&1 &
        BROKER=$!
        echo "run: mosquitto on 127.0.0.1:$MQTT_PORT (log in $DEMO/mosquitto.log)"
    fi
fi

# The simulated device: 30001 counts seconds, 30002 is a sine, 30004 a ramp,
# 10001 toggles; 40001 and 40003 hold the values given here.
build/bin/zd-modbus-sim --port "$SIM_PORT" --set 40001=Float32:12.5 --set 40003=UInt32:1500 \
    > "$DEMO/zd-modbus-sim.log" 2>&1 &
SIM=$!
for _ in $(seq 50); do
    grep -q "listening on" "$DEMO/zd-modbus-sim.log" 2>/dev/null && break
    if ! kill -0 "$SIM" 2>/dev/null; then
        cat "$DEMO/zd-modbus-sim.log" >&2
        echo "run: the Modbus simulator did not start (is port $SIM_PORT taken?)" >&2
        exit 1
    fi
    sleep 0.1
done

SERVER=
stop() {
    trap - INT TERM
    if [ -n "$SERVER" ] && kill -0 "$SERVER" 2>/dev/null; then
        kill -TERM "$SERVER" 2>/dev/null || true
        wait "$SERVER" 2>/dev/null || true
    fi
    kill -TERM "$SIM" 2>/dev/null || true
    wait "$SIM" 2>/dev/null || true
    if [ -n "$BROKER" ]; then
        kill -TERM "$BROKER" 2>/dev/null || true
        wait "$BROKER" 2>/dev/null || true
    fi
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

echo "run: simulator on 127.0.0.1:$SIM_PORT (log in $DEMO/zd-modbus-sim.log)"
echo "run: starting the server on $DEMO (Ctrl+C to stop; history: scripts/demo-history.sh)"
echo "run: screens on https://127.0.0.1:8443/ (user operator, password operator; more users:" \
    "zd-project user $DEMO NAME --password P), web API under /api/"
build/bin/zuziriderazu -headless -dir "$DEMO" -start "$@" &
SERVER=$!
wait "$SERVER" || true
