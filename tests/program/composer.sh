#!/usr/bin/env bash
# The post composer as a screen-reader user meets it in the real program: from
# the main window (signed in to a server on 127.0.0.1) each command opens the
# composer in its mode, AT-SPI reads the controls' names in their order, Escape
# closes it; then a post, a reply, a quote, an edit and a direct message are
# written and sent with Enter, and the server receives each.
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

# Each mode written and sent from the main window; the server gets one request each.
sent() { grep -c '^BODY ' "$work/requests"; }
last_body() { grep '^BODY ' "$work/requests" | tail -n 1; }
send_from_window() {  # key, mode, text typed, then the count of requests expected
  xdotool windowactivate --sync "$win" key --clearmodifiers "$1" 2>/dev/null
  /usr/bin/python3 "$here/atspi_composer.py" send "$2" "$3" || fail "sending a $2"
  for _ in $(seq 50); do [ "$(sent)" -ge "$4" ] && break; sleep 0.1; done
  [ "$(sent)" = "$4" ] || fail "$2: $(sent) requests instead of $4"
}
expect_in_body() { last_body | grep -q -- "$1" || fail "$2: $(last_body)"; }

send_from_window ctrl+n post "Hello from the composer" 1
expect_in_body "status=Hello+from+the+composer\|status=Hello%20from%20the%20composer" "the post's text"
expect_in_body "visibility=" "no visibility sent"
grep -q "^POST /api/v1/statuses" "$work/requests" || fail "no post reached the server"

send_from_window ctrl+r reply "thanks" 2
expect_in_body "in_reply_to_id=1000" "the reply's target"

# One post, whichever quote field the server understands.
send_from_window ctrl+q quote "see this" 3
expect_in_body "quoted_status_id=1000" "the quoted post"

send_from_window ctrl+e edit " again" 4
grep -q "^PUT /api/v1/statuses/1000" "$work/requests" || fail "the edit did not reach the post"
expect_in_body "fixture+again\|fixture%20again" "the edited text"

send_from_window ctrl+d message "psst" 5
expect_in_body "visibility=direct" "the message's visibility"
expect_in_body "status=%40alice+psst\|status=%40alice%20psst" "the message's text"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "composer: all checks passed"
