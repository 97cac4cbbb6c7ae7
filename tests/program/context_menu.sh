#!/usr/bin/env bash
# The item context menu and the search dialog through the program itself:
# Vantry signed in to a server on 127.0.0.1 whose newest post is by bob, whom
# the signed-in user follows. Shift+F10 and the context-menu key in the item
# list ask the server for the relationship and pop up a menu with "Unfollow"
# and "Hide boosts"; Ctrl+/ opens the Search dialog, whose search opens the
# "cats Search" timeline. All read through AT-SPI. Needs an X display, a window
# manager and the AT-SPI bus (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null | tail -20; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi missing"

work=$(mktemp -d)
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

/usr/bin/python3 "$here/viewers_server.py" "$work/port" "$work/requests" 100 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "ask_dismiss": false}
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
for _ in $(seq 100); do grep -q "GET /api/v1/timelines/home" "$work/requests" && break; sleep 0.1; done
sleep 1
xdotool windowactivate --sync "$win" 2>/dev/null
/usr/bin/python3 "$here/atspi_context_menu.py" menu || fail "context menu"
[ "$(grep -c "GET /api/v1/accounts/relationships" "$work/requests")" -ge 2 ] ||
  fail "the menu did not ask for the relationship each time"

xdotool windowactivate --sync "$win" 2>/dev/null
/usr/bin/python3 "$here/atspi_context_menu.py" search || fail "search dialog"
for _ in $(seq 50); do grep -q "GET /api/v2/search" "$work/requests" && break; sleep 0.1; done
grep -q "GET /api/v2/search" "$work/requests" || fail "the search never reached the server"
/usr/bin/python3 "$here/atspi_context_menu.py" search_timeline || fail "no search timeline"

xdotool windowactivate --sync "$win" key --clearmodifiers alt+x 2>/dev/null
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
echo "context_menu: all checks passed"
