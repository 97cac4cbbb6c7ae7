#!/usr/bin/env bash
# A logout or a service stop (SIGTERM) and Ctrl+C (SIGINT) end Vantry through
# its exit sequence: signed in to a server on 127.0.0.1 with its home timeline
# shown, each signal ends the process within a few seconds with status 0, the
# timeline cache and both configuration files written whole, and no temporary
# file left.
# Needs an X display and a window manager (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"

work=$(mktemp -d)
# Nothing of this test may outlive it: a later test looks for windows by title.
cleanup() {
  [ -n "${pid:-}" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "${server:-}" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
export HOME="$work"
cd "$work"
conf="$XDG_CONFIG_HOME/Vantry"
log="$conf/vantry.log"

/usr/bin/python3 "$here/atspi_mastodon_server.py" "$work/port" "$work/requests" 100 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

mkdir -p "$conf/account0"
cat >"$conf/config.json" <<JSON
{"accounts": 1, "sync_timeline_position": true, "ask_dismiss": false}
JSON
cat >"$conf/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token"}
JSON

wait_window() {
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

json_value() {
  /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$1" "$2"
}

run=0
for sig in TERM INT; do
  run=$((run + 1))
  rm -f "$conf/account0/timeline_cache.db"
  : >"$work/requests"
  "$exe" >"$work/out-$sig.txt" 2>&1 &
  pid=$!
  wait_window " - Vantry 0\.5\.0$" >/dev/null || fail "SIG$sig: no main window"
  for _ in $(seq 100); do grep -q "GET /api/v1/timelines/home" "$work/requests" && break; sleep 0.1; done
  grep -q "GET /api/v1/timelines/home" "$work/requests" || fail "SIG$sig: home timeline never fetched"
  sleep 1  # the first load reaches the list

  kill -s "$sig" "$pid"
  for _ in $(seq 80); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -9 "$pid"; fail "SIG$sig: still running 8 seconds later"; }
  wait "$pid"; rc=$?
  pid=
  [ $rc = 0 ] || fail "SIG$sig: exit status $rc, not 0"

  [ "$(grep -c " - Exiting - " "$log")" = $run ] || fail "SIG$sig: the exit sequence did not run"
  [ -s "$conf/account0/timeline_cache.db" ] || fail "SIG$sig: no timeline cache written"
  received=$(json_value "$conf/config.json" statuses_received) || fail "SIG$sig: config.json is damaged"
  [ "${received:-0}" -ge 30 ] || fail "SIG$sig: statuses_received is '$received'"
  [ "$(json_value "$conf/account0/config.json" instance_url)" = "http://127.0.0.1:$port" ] ||
    fail "SIG$sig: account0/config.json lost its settings"
  leftover=$(find "$conf" -name '.config.json.*.tmp' | head -n 1)
  [ -z "$leftover" ] || fail "SIG$sig: temporary file left: $leftover"
done
echo "quit_signals: all checks passed"
