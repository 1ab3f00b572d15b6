#!/usr/bin/env bash
# The browser screens under load (bench_browser.py): frame rate and renderer
# CPU of a page of 1,000 live labels at 10,000 tag changes a second, and the
# demo page's first paint, in headless chromium against real servers.
#   bench/browser/bench_browser.sh [SECONDS]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target zuziriderazu zd-project zd-modbus-sim ModbusLink ApiWriterLink \
    bench_e2e_load >/dev/null
exec /usr/bin/python3 bench/browser/bench_browser.py --bin build/bin --source . --seconds "${1:-30}"
