#!/usr/bin/env bash
# Takes the README screenshot of the main window under Xvfb (with a tray
# from trayer) into docs/images/mainwindow.png. Needs a built server; it
# installs ImageMagick for "import" when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if ! command -v import >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends imagemagick
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/demo" "$WORK/config"
printf '[EtiketDosyasi]\nEtiketFile=Demo.tcf\n[Proje]\nPROJECT_NAME=Demo\nDB_TYPE=0\n' \
    > "$WORK/demo/QuorvaneScada.ini"

cat > "$WORK/take.sh" <<INNER
#!/usr/bin/env bash
export XDG_CONFIG_HOME="$WORK/config" ZD_INSTANCE_PORT=55999
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=\$!
sleep 1
"$ROOT/build/bin/zuziriderazu" -dir "$WORK/demo" >/dev/null 2>&1 &
app=\$!
sleep 4
import -window root -crop 1024x700+0+0 "$ROOT/docs/images/mainwindow.png"
kill -TERM \$app; wait \$app || true
kill \$tray || true
INNER
chmod +x "$WORK/take.sh"
mkdir -p docs/images
xvfb-run -a -s "-screen 0 1024x740x24" "$WORK/take.sh"
echo "screenshot: docs/images/mainwindow.png"
