#!/usr/bin/env bash
# Vantry signed in to a hostile server on 127.0.0.1: a post nested 40,000 levels
# deep and one with invalid UTF-8 in the home timeline, a 2 MB gzip body that
# inflates to 2 GB, 200 MB of small items, and a 429 with a reset an hour ahead.
# The program keeps the readable posts, names each failure in its log, stays within
# bounded memory and exits normally. Its files are the user's alone: made under a
# umask of 022, the configuration folder is 0700 and every file in it 0600, and
# files an older run left readable to others are tightened at start.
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
  [ -n "${server:-}" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
export HOME="$work"
cd "$work"
umask 022
conf="$XDG_CONFIG_HOME/Vantry"
log="$conf/vantry.log"

/usr/bin/python3 "$here/hostile_mastodon_server.py" "$work/port" "$work/requests" 100 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

# Made here under umask 022: folders 755, files 644, as an older run left them.
mkdir -p "$conf/account0"
cat >"$conf/config.json" <<JSON
{"accounts": 1, "ask_dismiss": false}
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

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
win=$(wait_window " - Vantry 0\.5\.0$") || fail "no main window titled by the signed-in account"

# Every hostile answer was asked for and met.
for path in /api/v1/timelines/home /api/v1/notifications /api/v1/conversations "/api/v1/accounts/.*/statuses"; do
  for _ in $(seq 200); do grep -q "GET $path" "$work/requests" && break; sleep 0.1; done
  grep -q "GET $path" "$work/requests" || fail "$path never fetched"
done
for text in "nested too deeply" "The server's answer is too large" "Too many requests"; do
  for _ in $(seq 200); do grep -q "$text" "$log" && break; sleep 0.1; done
  grep -q "$text" "$log" || fail "the log never says \"$text\""
done
kill -0 $pid 2>/dev/null || fail "the program ended (status $(wait $pid; echo $?))"
peak=$(awk '/^VmHWM:/ {print $2}' /proc/$pid/status)
[ "$peak" -lt 800000 ] || fail "peak memory ${peak} kB"

# The home timeline keeps the readable posts, the invalid bytes read as U+FFFD.
/usr/bin/python3 - <<'PY' || fail "AT-SPI checks"
import sys, time
import pyatspi

def find(root, pred, depth=0):
    if root is None or depth > 14:
        return None
    try:
        if pred(root):
            return root
        for i in range(root.childCount):
            hit = find(root.getChildAtIndex(i), pred, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None

def rows():
    desk = pyatspi.Registry.getDesktop(0)
    app = find(desk, lambda o: o.getRoleName() == "application" and o.name == "Vantry", 12)
    lst = find(app, lambda o: o.getRoleName() == "list" and o.name == "Contents")
    return [lst.getChildAtIndex(i).name for i in range(lst.childCount)]

lines = []
for _ in range(100):
    try:
        lines = rows()
    except Exception:
        lines = []
    if len(lines) >= 2:
        break
    time.sleep(0.1)
if len(lines) != 2 or "Post number 1000" not in lines[0] or "Post number 998" not in lines[1]:
    print("FAIL: home rows %r" % lines)
    sys.exit(1)
if "before \ufffd\ufffd( after" not in lines[1]:
    print("FAIL: the invalid bytes read %r" % lines[1])
    sys.exit(1)
PY

xdotool windowactivate --sync "$win" key --clearmodifiers alt+x 2>/dev/null
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
pid=
[ $rc = 0 ] || fail "exit status $rc"

# Private files, whatever the umask: folders 700, files 600.
for f in "$conf" "$conf/account0"; do
  [ "$(stat -c %a "$f")" = 700 ] || fail "$f is $(stat -c %a "$f")"
done
[ -s "$conf/account0/timeline_cache.db" ] || fail "no timeline cache written"
for f in "$conf/config.json" "$conf/account0/config.json" "$log" "$conf/account0/timeline_cache.db" \
         "$conf"/account0/timeline_cache.db-* "$conf/timelinecache"; do
  [ -e "$f" ] || continue
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f is $(stat -c %a "$f")"
done
echo "hostile_server: all checks passed (peak memory $((peak / 1024)) MB)"
