#!/usr/bin/env bash
# Starts the atproto reference network (@atproto/dev-env on the system Node 20:
# PLC directory, PDS, AppView with a throw-away PostgreSQL, Ozone) on 127.0.0.1,
# writes $READY_FILE once it is up and stays up until SIGTERM or SIGINT, then
# stops everything it started and removes its files.
#
# Installs what is missing: the npm packages of the lock file beside this script
# (into ./node_modules) and, when absent, Debian's nodejs, npm and postgresql.
#
# Env: RUN_DIR (state and logs; default ./run), READY_FILE (default $RUN_DIR/ready.json),
#      PLC_PORT PDS_PORT BSKY_PORT OZONE_PORT INTROSPECT_PORT PG_PORT
#      (defaults 2682 2683 2684 2687 2681 55532), INSTALL_ONLY=1 (install and exit).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUN_DIR=${RUN_DIR:-$HERE/run}
READY_FILE=${READY_FILE:-$RUN_DIR/ready.json}
export PLC_PORT=${PLC_PORT:-2682} PDS_PORT=${PDS_PORT:-2683} BSKY_PORT=${BSKY_PORT:-2684}
export OZONE_PORT=${OZONE_PORT:-2687} INTROSPECT_PORT=${INTROSPECT_PORT:-2681}
PG_PORT=${PG_PORT:-55532}

log() { echo "[bsky-peer $(date +%H:%M:%S)] $*"; }
die() { echo "[bsky-peer] ERROR: $*" >&2; exit 1; }

APT_UPDATED=0
apt_install() {
  [ "$(id -u)" = 0 ] || die "missing $*, and not root to install it"
  if [ "$APT_UPDATED" = 0 ]; then apt-get update -qq >/dev/null; APT_UPDATED=1; fi
  log "apt-get install $*"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

command -v node >/dev/null || apt_install nodejs npm
command -v npm >/dev/null || apt_install npm
[ -f /usr/include/node/node_version.h ] || apt_install libnode-dev
PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/initdb" ]; then
  apt_install postgresql
  PG_BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
fi

# Installs the lock file once; a stamp holding the lock file marks a finished install.
# Nothing but the npm registry is reachable: better-sqlite3's download of a prebuilt
# binary is pointed at a closed loopback port so that it compiles from source at
# once against the system's Node headers.
# Several test processes may start networks at once: one installs, the others wait.
STAMP=$HERE/node_modules/.vantry-installed
exec 9>"${TMPDIR:-/tmp}/vantry-bsky-npm.lock"
flock -w 900 9 || die "another install held the lock for 15 minutes"
if ! { [ -f "$STAMP" ] && cmp -s "$HERE/package-lock.json" "$STAMP"; }; then
  log "npm ci ..."
  t0=$SECONDS
  (cd "$HERE" && npm_config_nodedir=/usr \
      npm_config_better_sqlite3_binary_host=http://127.0.0.1:9 \
      SHARP_IGNORE_GLOBAL_LIBVIPS=1 JOBS=max \
      timeout 900 npm ci --no-audit --no-fund --loglevel=error) || die "npm ci failed"
  cp "$HERE/package-lock.json" "$STAMP"
  log "npm ci took $((SECONDS - t0)) s"
fi
flock -u 9; exec 9>&-
[ "${INSTALL_ONLY:-0}" = 1 ] && { log "install done"; exit 0; }

for p in $PLC_PORT $PDS_PORT $BSKY_PORT $OZONE_PORT $INTROSPECT_PORT $PG_PORT; do
  if (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then die "port $p on 127.0.0.1 is already in use"; fi
done

mkdir -p "$RUN_DIR"
rm -f "$READY_FILE"
NODE_TMP=$(mktemp -d "$RUN_DIR/tmp.XXXXXX")
PG_DIR=""
NODE_PID=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$NODE_PID" ] && kill -0 "$NODE_PID" 2>/dev/null; then
    log "stopping network"
    kill -TERM "$NODE_PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$NODE_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$NODE_PID" 2>/dev/null || true
  fi
  if [ -n "$PG_DIR" ] && [ -f "$PG_DIR/data/postmaster.pid" ]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w -t 20 stop >/dev/null 2>&1 || true
  fi
  [ -n "$PG_DIR" ] && rm -rf "$PG_DIR"
  rm -rf "$NODE_TMP"
  rm -f "$READY_FILE"
  exit $rc
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# A throw-away cluster the postgres user can reach; trust auth, loopback only, no durability.
id postgres >/dev/null 2>&1 || die "no 'postgres' user (from Debian's postgresql package)"
PG_DIR=$(mktemp -d -t vantry-bsky-pg.XXXXXX)
chown postgres:postgres "$PG_DIR"
runuser -u postgres -- "$PG_BIN/initdb" -D "$PG_DIR/data" -U pg --auth=trust -E UTF8 --locale=C.UTF-8 \
  >"$RUN_DIR/initdb.log" 2>&1 || { cat "$RUN_DIR/initdb.log" >&2; die "initdb failed"; }
runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $PG_DIR -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
  start >/dev/null || { cat "$PG_DIR/server.log" >&2; die "postgres did not start"; }
"$PG_BIN/psql" -q -h 127.0.0.1 -p "$PG_PORT" -U pg -d postgres -c "create database bsky" >/dev/null
export DB_POSTGRES_URL="postgresql://pg@127.0.0.1:$PG_PORT/bsky"
log "postgres up on 127.0.0.1:$PG_PORT"

export NETWORK_MODE=full READY_FILE TMPDIR=$NODE_TMP REDIS_HOST=unused
export NODE_OPTIONS="--dns-result-order=ipv4first"
(cd "$HERE" && exec node -r "$HERE/loopback.cjs" "$HERE/network.mjs") &
NODE_PID=$!
for _ in $(seq 1 1800); do
  [ -s "$READY_FILE" ] && break
  kill -0 "$NODE_PID" 2>/dev/null || die "network process exited before it was ready"
  sleep 0.1
done
[ -s "$READY_FILE" ] || die "network not ready after 180 s"
log "network up: PDS http://localhost:$PDS_PORT"
echo "READY $READY_FILE"
wait "$NODE_PID" || true
NODE_PID=""
log "network process ended"
