#!/usr/bin/env bash
# Installs what is needed, builds the server and runs it headless on a demo
# project directory. Extra arguments go to the server (e.g. -uid 7).
#   scripts/run.sh                  demo in build/demo, console on standard output
#   ZD_DEMO_DIR=/srv/plant scripts/run.sh   another project directory
# Stop it with Ctrl+C (SIGINT) or SIGTERM: it shuts down like "Shutdown server".
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

scripts/setup.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target zuziriderazu

DEMO=${ZD_DEMO_DIR:-$ROOT/build/demo}
mkdir -p "$DEMO"
if [ ! -f "$DEMO/QuorvaneScada.ini" ]; then
    cat > "$DEMO/QuorvaneScada.ini" <<'INI'
[EkranSize]
Debug=0

[EtiketDosyasi]
EtiketFile=Demo.tcf

[Proje]
PROJECT_NAME=Demo
DB_TYPE=0
EnableAutoClean=false
AutoCleanOlderThan=7
AutoCleanRunTime=03:00:00
INI
    echo "run: created $DEMO/QuorvaneScada.ini"
fi

echo "run: starting the server on $DEMO (Ctrl+C to stop)"
exec build/bin/zuziriderazu -headless -dir "$DEMO" -start "$@"
