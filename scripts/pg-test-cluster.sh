#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL cluster for the tests.
#   scripts/pg-test-cluster.sh start DIR PORT
#   scripts/pg-test-cluster.sh stop DIR PORT
#   scripts/pg-test-cluster.sh pause DIR PORT    stops the server, keeps the data
#   scripts/pg-test-cluster.sh resume DIR PORT   starts it again on the same data
# The cluster listens on 127.0.0.1:PORT only, keeps its socket in DIR and trusts
# local connections of the user postgres. PostgreSQL refuses to run as root, so
# when we are root the server runs as the postgres user.
set -euo pipefail

cmd=${1:?start|stop}
dir=${2:?cluster directory}
port=${3:?port}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
if [ -z "$bindir" ]; then
    echo "pg-test-cluster: no PostgreSQL server installed (run scripts/setup.sh)" >&2
    exit 1
fi

as_pg() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

start_server() {
    as_pg "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 120 start \
        -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$dir -c fsync=off -c max_connections=200" \
        >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
}

case "$cmd" in
start)
    # A cluster left running by an interrupted run is stopped and rebuilt.
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_pg "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres:postgres "$dir"
    fi
    as_pg "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    start_server
    echo "pg-test-cluster: running on 127.0.0.1:$port ($dir)"
    ;;
pause)
    as_pg "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 120 stop >/dev/null
    echo "pg-test-cluster: paused ($dir)"
    ;;
resume)
    start_server
    echo "pg-test-cluster: running again on 127.0.0.1:$port ($dir)"
    ;;
stop)
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_pg "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 120 stop >/dev/null || true
    fi
    rm -rf "$dir"
    echo "pg-test-cluster: stopped ($dir)"
    ;;
*)
    echo "usage: $0 start|stop|pause|resume DIR PORT" >&2
    exit 2
    ;;
esac
