#!/usr/bin/env bash
# The main window as a screen-reader user meets it: Vantry signed in to a server
# on 127.0.0.1 shows its timelines and posts; AT-SPI reads the lists, their rows
# and the effect of keys as Orca would; Alt+X runs the exit sequence, which
# writes the timeline cache and ends the process within a few seconds.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi missing"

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
log="$XDG_CONFIG_HOME/Vantry/vantry.log"

/usr/bin/python3 "$here/atspi_mastodon_server.py" "$work/port" "$work/requests" 100 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

# One signed-in Mastodon account; the token in the file moves to the credential store.
mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "sync_timeline_position": true, "ask_dismiss": false}
JSON
cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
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

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
win=$(wait_window " - Vantry 0\.5\.0$") || fail "no main window titled by the signed-in account"
xdotool windowactivate --sync "$win" 2>/dev/null
grep -q "GET /api/v1/timelines/home" "$work/requests" || fail "home timeline never fetched"

/usr/bin/python3 "$here/atspi_main_window.py" "Post number 1000" "number 995" || fail "AT-SPI checks"

# Alt+X: the exit sequence.
xdotool windowactivate --sync "$win" key --clearmodifiers alt+x 2>/dev/null
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
[ -s "$XDG_CONFIG_HOME/Vantry/account0/timeline_cache.db" ] || fail "no timeline cache written"
grep -q "fixture-token" "$XDG_CONFIG_HOME/Vantry/account0/config.json" && fail "the token stayed in the file"
echo "main_window: all checks passed"
