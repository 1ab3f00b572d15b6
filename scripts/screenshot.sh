#!/usr/bin/env bash
# Takes the README screenshots of the main window on the running demo under
# Xvfb (with a tray from trayer): the control tab, the tag monitor and the
# driver monitor, into docs/images/. Needs a built server (scripts/run.sh
# builds it); installs ImageMagick ("import") and xdotool when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

missing=()
command -v import >/dev/null 2>&1 || missing+=(imagemagick)
command -v xdotool >/dev/null 2>&1 || missing+=(xdotool)
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

WORK=$(mktemp -d)
SIM=
cleanup() {
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The demo project as scripts/run.sh makes it, with a simulator of its own.
export XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
build/bin/zd-modbus-sim --port 0 --set 40001=Float32:12.5 --set 40003=UInt32:1500 > "$WORK/sim.log" 2>&1 &
SIM=$!
for _ in $(seq 50); do grep -q "listening on" "$WORK/sim.log" && break; sleep 0.1; done
SIM_PORT=$(sed -n 's/.*listening on .* port \([0-9]*\).*/\1/p' "$WORK/sim.log" | head -n1)
sed "s/<ServerPORT>15020</<ServerPORT>$SIM_PORT</" demo/demo-project.xml > "$WORK/demo.xml"
build/bin/zd-project create "$WORK/demo" --name demo >/dev/null
build/bin/zd-project import "$WORK/demo" "$WORK/demo.xml" >/dev/null
mkdir -p "$WORK/demo/pages"
cp demo/pages/*.sca "$WORK/demo/pages/"
build/bin/zd-project pack "$WORK/demo" >/dev/null
build/bin/zd-project settings "$WORK/demo" Connection/Port=33440 >/dev/null

cat > "$WORK/take.sh" <<INNER
#!/usr/bin/env bash
export ZD_INSTANCE_PORT=55999
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=\$!
sleep 1
"$ROOT/build/bin/zuziriderazu" -dir "$WORK/demo" -start >/dev/null 2>&1 &
app=\$!
sleep 10
# Room for every tag monitor column.
xdotool search --onlyvisible --class zuziriderazu windowmove 0 0 windowsize 1280 760 || true
sleep 2
shot() { import -window root -crop 1280x760+0+0 "$ROOT/docs/images/\$1.png"; }
shot mainwindow
# The side bar: tabs of 44 px below the 22 px menu bar.
xdotool mousemove 100 88 click 1; sleep 3; shot tagmonitor
xdotool mousemove 100 132 click 1; sleep 2
# "Enable Monitor", then "Show Log" of the Modbus driver: its output so far.
xdotool mousemove 1153 42 click 1; sleep 1
xdotool mousemove 494 107 click 1; sleep 3; shot drivermonitor
kill -TERM \$app; wait \$app || true
kill \$tray || true
INNER
chmod +x "$WORK/take.sh"
mkdir -p docs/images
xvfb-run -a -s "-screen 0 1280x800x24" "$WORK/take.sh"
echo "screenshots: docs/images/mainwindow.png tagmonitor.png drivermonitor.png"
