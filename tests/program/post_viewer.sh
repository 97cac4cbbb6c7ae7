#!/usr/bin/env bash
# The post viewer and the poll dialog through the real program, signed in to a
# server on 127.0.0.1: View on a post opens the viewer (announced as a dialog)
# with the post's text and details, fetched again from the server; Escape closes
# it; the vote command on a poll opens the dialog with no option chosen, and the
# vote chosen through AT-SPI reaches the server.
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
mkdir -p keymaps
cp "$repo/keymaps/default.keymap" keymaps/
echo "control+win+shift+p=VotePoll" >>keymaps/default.keymap

/usr/bin/python3 "$here/post_viewer_server.py" "$work/port" "$work/requests" 100 &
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

# View on the first post: the viewer, after the post is fetched again.
key ctrl+super+Return
viewer=$(wait_window "^View Post from alice \(@alice\)$") || fail "View opened no post viewer"
grep -q "GET /api/v1/statuses/1000 " "$work/requests" || fail "the viewer did not fetch the post again"
/usr/bin/python3 "$here/atspi_post_viewer.py" read "View Post from alice (@alice)" "Post text" \
  "Look at this picture" || fail "the viewer's text"
/usr/bin/python3 "$here/atspi_post_viewer.py" read "View Post from alice (@alice)" "Post Details" \
  "(Image) description: A red square" "Visibility: unlisted" "From: Fixture App" \
  "Favourited 3 times" "Boosted 2 times" "Quoted 0 times." || fail "the viewer's details"
xdotool windowactivate --sync "$viewer" 2>/dev/null
key Escape
gone_window "^View Post from alice" || fail "Escape did not close the viewer"

# The poll of the second post: nothing chosen at first, the vote reaches the server.
xdotool windowactivate --sync "$main" 2>/dev/null
key ctrl+super+Down
key ctrl+super+shift+p
wait_window "^Vote in Poll$" >/dev/null || fail "the vote command opened no poll dialog"
grep -q "GET /api/v1/polls/77 " "$work/requests" || fail "the poll was not fetched again"
/usr/bin/python3 "$here/atspi_post_viewer.py" vote "Vote in Poll" Blue || fail "voting through AT-SPI"
for _ in $(seq 50); do grep -q "^POST /api/v1/polls/77/votes " "$work/requests" && break; sleep 0.1; done
grep "^POST /api/v1/polls/77/votes " "$work/requests" | grep -q "choices%5B%5D=1" ||
  fail "the vote did not reach the server with the chosen option"
gone_window "^Vote in Poll$" || fail "the poll dialog stayed open after the vote"
grep -q "speak: Vote submitted" "$log" || fail "the vote was not announced"

xdotool windowactivate --sync "$main" 2>/dev/null
key alt+x
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
echo "post_viewer: all checks passed"
