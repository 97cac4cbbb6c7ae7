#!/usr/bin/env bash
# The post composer as a screen-reader user meets it in the real program: from
# the main window (signed in to a server on 127.0.0.1) each command opens the
# composer in its mode, AT-SPI reads the controls' names in their order, Escape
# closes it; then a post is written and sent with Enter, and the server receives it.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; [ -f "$work/out.txt" ] && tail -n 20 "$work/out.txt"; exit 1; }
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

/usr/bin/python3 "$here/atspi_mastodon_server.py" "$work/port" "$work/requests" 110 &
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

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
win=""
for _ in $(seq 150); do
  win=$(xdotool search --onlyvisible --name " - Vantry 0\.5\.0$" 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no main window"
for _ in $(seq 100); do grep -q "GET /api/v1/timelines/home" "$work/requests" && break; sleep 0.1; done

# Each command on the first post (one of the user's own, so Edit is offered).
for pair in "ctrl+n post" "ctrl+r reply" "ctrl+q quote" "ctrl+e edit" "ctrl+d message"; do
  set -- $pair
  xdotool windowactivate --sync "$win" key --clearmodifiers "$1" 2>/dev/null
  /usr/bin/python3 "$here/atspi_composer.py" controls "$2" || fail "the $2 composer"
done

# A post written and sent from the main window.
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+n 2>/dev/null
/usr/bin/python3 "$here/atspi_composer.py" send "Hello from the composer" || fail "sending"
for _ in $(seq 50); do grep -q "^BODY " "$work/requests" && break; sleep 0.1; done
grep -q "^POST /api/v1/statuses" "$work/requests" || fail "no post reached the server"
body=$(grep "^BODY " "$work/requests" | tail -n 1)
echo "$body" | grep -q "status=Hello+from+the+composer\|status=Hello%20from%20the%20composer" \
  || fail "the post's text: $body"
echo "$body" | grep -q "visibility=" || fail "no visibility sent: $body"
[ "$(grep -c '^BODY ' "$work/requests")" = 1 ] || fail "more than one post was sent"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "composer: all checks passed"
