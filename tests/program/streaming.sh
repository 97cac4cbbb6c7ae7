#!/usr/bin/env bash
# Live streams through the real program: with `streaming` on, Vantry signed in to
# a server on 127.0.0.1 opens the account's user stream and a list timeline's
# own stream; posts, a notification, a mention, a deletion and an edit pushed in
# odd pieces land in the right timelines while the window is open; a dropped
# stream is opened again; and the exit sequence ends the process promptly with
# the streams open. What the timelines held is read back from the timeline
# cache the exit writes.
# Needs an X display and a window manager (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
command -v sqlite3 >/dev/null || fail "sqlite3 missing"
command -v curl >/dev/null || fail "curl missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"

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

/usr/bin/python3 "$here/stream_mastodon_server.py" "$work/port" "$work/requests" 100 "$work/problems" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "streaming server did not start"
port=$(cat "$work/port")
base="http://127.0.0.1:$port"

mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "streaming": true, "ask_dismiss": false}
JSON
cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "$base",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token",
 "list_timelines": [{"id": "11", "name": "Friends"}]}
JSON

open_count() { curl -s "$base/__control/open?stream=$1"; }
push() { curl -s -o /dev/null -X POST --data-binary @- "$base/__control/push?stream=$1"; }
wait_open() {
  for _ in $(seq 100); do [ "$(open_count "$1")" -ge "$2" ] 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
event() { printf 'event: %s\ndata: %s\n\n' "$1" "$2"; }
status() {  # id, author id, text
  printf '{"id":"%s","created_at":"2026-12-21T18:30:00.000Z","content":"<p>%s</p>","visibility":"public","account":{"id":"%s","username":"u%s","acct":"u%s","display_name":"U"},"media_attachments":[],"mentions":[]}' \
    "$1" "$3" "$2" "$2" "$2"
}
me=01XPGSQ5V5H0ZYV1TQNW56GNYG

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
win=""
for _ in $(seq 150); do
  win=$(xdotool search --onlyvisible --name " - Vantry 0\.5\.0$" 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no main window"
wait_open user 1 || fail "the user stream was never opened"
wait_open list 1 || fail "the list timeline's stream was never opened"

# Into the user stream, in writes of 7 bytes: a post by someone else, one of
# the signed-in user's own, an edit, a deletion, a notification and a mention.
{
  printf ':keep-alive\r\n\r\n'
  event update "$(status 2000 42 'Streamed post café')"
  event update "$(status 2001 "$me" 'My own streamed post')"
  event status.update "$(status 1000 42 'Edited by the stream')"
  event delete 999
  event notification '{"id":"7001","type":"follow","created_at":"2026-12-21T18:31:00.000Z","account":{"id":"43","username":"f","acct":"f"}}'
  event notification "{\"id\":\"7002\",\"type\":\"mention\",\"created_at\":\"2026-12-21T18:32:00.000Z\",\"account\":{\"id\":\"44\",\"username\":\"m\",\"acct\":\"m\"},\"status\":$(status 2002 44 'A mention')}"
} | push user
# Into the list's own stream.
event update "$(status 3000 45 'Listed post')" | push list
sleep 2

# A dropped user stream is opened again (after two seconds).
curl -s -o /dev/null -X POST "$base/__control/drop?stream=user"
for _ in $(seq 100); do
  [ "$(grep -c "GET /api/v1/streaming/user" "$work/requests")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c "GET /api/v1/streaming/user" "$work/requests")" -ge 2 ] || fail "the user stream was not opened again"
wait_open user 1 || fail "the reopened user stream is not open"
event update "$(status 2003 42 'After the reconnection')" | push user
sleep 1.5

# Alt+X with the streams open: the exit sequence ends the process promptly.
xdotool windowactivate --sync "$win" key --clearmodifiers alt+x 2>/dev/null
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds with streams open"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
[ -s "$work/problems" ] && fail "request headers: $(cat "$work/problems")"

db="$XDG_CONFIG_HOME/Vantry/account0/timeline_cache.db"
[ -s "$db" ] || fail "no timeline cache written"
items() { sqlite3 "$db" "SELECT item_id FROM timeline_items WHERE timeline_type='$1' AND timeline_name='$2' ORDER BY position"; }
has() { items "$1" "$2" | grep -qx "$3"; }
has home Home 2000 || fail "the streamed post is not in Home: $(items home Home | head -5 | tr '\n' ' ')"
has home Home 2001 || fail "the own post is not in Home"
has home Home 2003 || fail "the post after the reconnection is not in Home"
has home Home 999 && fail "the deleted post is still in Home"
has user Sent 2001 || fail "the own post is not in Sent"
has user Sent 2000 && fail "someone else's post went to Sent"
has notifications Notifications 7001 || fail "the notification is not in Notifications"
has notifications Notifications 7002 && fail "the mention went to Notifications with mentions_in_notifications off"
has mentions Mentions 7002 || fail "the mention is not in Mentions"
has list "Friends List" 3000 || fail "the list stream's post is not in the list: $(items list 'Friends List' | tr '\n' ' ')"
has list "Friends List" 2000 && fail "a post of the user stream by a non-member went to the list"
edited=$(sqlite3 "$db" "SELECT content FROM statuses WHERE id='1000'")
case "$edited" in *"Edited by the stream"*) ;; *) fail "the edit did not replace post 1000: $edited" ;; esac
streamed=$(sqlite3 "$db" "SELECT content FROM statuses WHERE id='2000'")
case "$streamed" in *"café"*) ;; *) fail "UTF-8 cut into 7-byte writes came out as: $streamed" ;; esac
echo "streaming: all checks passed"
