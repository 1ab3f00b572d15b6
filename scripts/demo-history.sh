#!/usr/bin/env bash
# Prints the latest logged values of the demo project (or of the SQLite
# project in ZD_DEMO_DIR): the newest rows of the tag log with tag names,
# then the last-change table.
#   scripts/demo-history.sh [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
DEMO=${ZD_DEMO_DIR:-$PWD/build/demo-project}
ROWS=${1:-20}
case "$ROWS" in '' | *[!0-9]*) echo "demo-history: ROWS must be a number" >&2; exit 2 ;; esac
NAME=$(sed -n 's/^PROJECT_NAME=//p' "$DEMO/QuorvaneScada.ini" 2>/dev/null | head -1 | tr 'A-Z' 'a-z')
DB="$DEMO/$NAME.db"
LOGS="$DEMO/${NAME}_logs.db"
if [ -z "$NAME" ] || [ ! -f "$DB" ] || [ ! -f "$LOGS" ]; then
    echo "demo-history: no SQLite project in $DEMO (run scripts/run.sh first)" >&2
    exit 1
fi
sqlite3 -readonly -header -column "$DB" <<SQL
.timeout 5000
ATTACH DATABASE '$LOGS' AS logs;
SELECT l.taglog_id AS id, t.tagname AS tag, l.data_value AS value,
       strftime('%Y-%m-%d %H:%M:%f', l.logtime / 1000.0, 'unixepoch', 'localtime') AS time
FROM logs.tag_log l LEFT JOIN tags t ON t.tag_id = l.tag_id
ORDER BY l.taglog_id DESC LIMIT $ROWS;
SELECT '';
SELECT t.tagname AS tag, c.dataVal AS latest,
       strftime('%Y-%m-%d %H:%M:%S', c.logtime / 1000, 'unixepoch', 'localtime') AS changed
FROM logs.lct_table c LEFT JOIN tags t ON t.tag_id = c.tag_id ORDER BY t.tag_id;
SQL
