#!/usr/bin/env bash
# The item commands through the real program, signed in to a server on
# 127.0.0.1: Like on a post reaches the server, counts the like and leaves no
# error; Follow asks for the relation first, follows the user who is not followed
# and says so.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
fail() {
  echo "FAIL: $*"
  [ -n "${work:-}" ] && [ -f "$work/requests" ] && { echo "-- requests:"; tail -n 15 "$work/requests"; }
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "-- log:"; tail -n 15 "$log"; }
  [ -n "${work:-}" ] && [ -f "$work/out.txt" ] && { echo "-- output:"; tail -n 15 "$work/out.txt"; }
  exit 1
}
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
# No speech service: the program says what it would speak in its log.
export SPEECHD_ADDRESS="unix_socket:$work/no-speech-dispatcher"
cd "$work"
log="$XDG_CONFIG_HOME/Vantry/vantry.log"
# The shipped keymap (View is control+win+Return) and a key for the vote command.
# The shipped keymap: Like is control+win+k, Follow control+win+l.
mkdir -p keymaps
cp "$repo/keymaps/default.keymap" keymaps/

/usr/bin/python3 "$here/item_commands_server.py" "$work/port" "$work/requests" 100 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "invisible": true, "invisible_sync": false, "ask_dismiss": false}
JSON
cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token"}
JSON

wait_window() {
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
gone_window() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
key() { xdotool key --clearmodifiers "$1"; sleep 0.4; }

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
main=$(wait_window " - Vantry 0\.5\.0$") || fail "no main window titled by the signed-in account"
for _ in $(seq 100); do grep -q "GET /api/v1/timelines/home" "$work/requests" && break; sleep 0.1; done
sleep 1.5
xdotool windowactivate --sync "$main" 2>/dev/null

# Like (control+win+k): the server is asked, nothing goes wrong.
key ctrl+super+k
for _ in $(seq 50); do grep -q "^POST /api/v1/statuses/1000/favourite " "$work/requests" && break; sleep 0.1; done
grep -q "^POST /api/v1/statuses/1000/favourite " "$work/requests" || fail "Like did not reach the server"
# Follow (control+win+l): the relation first, then the follow, then the speech.
key ctrl+super+l
for _ in $(seq 50); do grep -q "speak: Followed bob" "$log" && break; sleep 0.1; done
grep -q "^GET /api/v1/accounts/relationships" "$work/requests" || fail "Follow did not ask for the relation"
grep -q "^POST /api/v1/accounts/7/follow " "$work/requests" || fail "Follow did not reach the server"
grep -q "speak: Followed bob" "$log" || fail "the follow was not announced"
grep -q "speak: Error in" "$log" && fail "a command reported an error"
grep -q "Not available yet" "$log" && fail "a command is not available"

xdotool windowactivate --sync "$main" 2>/dev/null
key alt+x
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
grep -q '"favourites_sent": 1' "$XDG_CONFIG_HOME/Vantry/config.json" || fail "the like was not counted"
echo "item_commands: all checks passed"
