#!/usr/bin/env bash
# Timelines of another instance as the user meets them: an account on one server on
# 127.0.0.1 with a saved instance timeline and a saved remote-user timeline of a
# second server. Both load at start from the second server, which sees no
# Authorization header, and AT-SPI reads their posts after a move by keyboard.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi missing"

work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "${own:-}" ] && { kill "$own" 2>/dev/null; wait "$own" 2>/dev/null; }
  [ -n "${other:-}" ] && { kill "$other" 2>/dev/null; wait "$other" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
export HOME="$work"
cd "$work"
log="$XDG_CONFIG_HOME/Vantry/vantry.log"

start_server() {  # script, port file, request file
  /usr/bin/python3 "$here/$1" "$2" "$3" 100 &
  for _ in $(seq 50); do [ -s "$2" ] && break; sleep 0.1; done
  [ -s "$2" ] || fail "$1 did not start"
}
start_server atspi_mastodon_server.py "$work/own.port" "$work/own.requests"; own=$!
start_server remote_instance_server.py "$work/other.port" "$work/other.requests"; other=$!
port=$(cat "$work/own.port")
far="http://127.0.0.1:$(cat "$work/other.port")"

mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "ask_dismiss": false}
JSON
cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token",
 "instance_timelines": [{"url": "$far", "name": "Far Local"}],
 "remote_user_timelines": [{"url": "$far", "username": "carol", "name": "Carol far away"}]}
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

/usr/bin/python3 "$here/atspi_remote_timelines.py" "Far Local" "Remote post number 5000" \
  "Carol far away" "Carol far away says 6000" || fail "AT-SPI checks"

grep -q "^GET /api/v1/timelines/public?.*local=true" "$work/other.requests" ||
  fail "the instance timeline was not asked of the other server"
grep -q "^GET /api/v1/accounts/lookup?acct=carol" "$work/other.requests" ||
  fail "the remote user was not looked up on the other server"
grep -q "^GET /api/v1/accounts/7001/statuses" "$work/other.requests" ||
  fail "the remote user's posts were not asked"
grep -q " auth$" "$work/other.requests" && fail "the other server received an Authorization header"
grep -q "/api/v1/timelines/public" "$work/own.requests" && fail "the own server was asked for them"

xdotool windowactivate --sync "$win" key --clearmodifiers alt+x 2>/dev/null
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
echo "remote_timelines: all checks passed"
