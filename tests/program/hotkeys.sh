#!/usr/bin/env bash
# System-wide keys through the real program while another program has the
# focus: Vantry starts hidden with the invisible interface on and the shipped
# default keymap; its keys read and move through the timelines with the window
# hidden (the spoken texts are read from the log, with speech-dispatcher out of
# reach), control+win+shift+t brings the window back, and alt+win+shift+q ends
# the program.
# Needs an X display and a window manager (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && grep "speak: " "$log" | tail -n 20; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
command -v xmessage >/dev/null || fail "xmessage missing (x11-utils)"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"

work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "${other:-}" ] && { kill "$other" 2>/dev/null; wait "$other" 2>/dev/null; }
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
mkdir -p keymaps
cp "$repo/keymaps/default.keymap" keymaps/

/usr/bin/python3 "$here/atspi_mastodon_server.py" "$work/port" "$work/requests" 100 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "window_shown": false, "invisible": true, "invisible_sync": false, "ask_dismiss": false}
JSON
cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token"}
JSON

# Another program with the keyboard focus.
xmessage -name other-program "another program" 2>/dev/null &
other=$!
for _ in $(seq 50); do
  owin=$(xdotool search --onlyvisible --name "other-program" 2>/dev/null | head -n 1)
  [ -n "$owin" ] && break
  sleep 0.1
done
[ -n "${owin:-}" ] || fail "the other program's window did not appear"

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
spoken() { local n; n=$(grep -c "speak: $1" "$log" 2>/dev/null); echo "${n:-0}"; }
wait_spoken() {  # text, count
  for _ in $(seq 50); do [ "$(spoken "$1")" -ge "${2:-1}" ] && return 0; sleep 0.1; done
  return 1
}
wait_spoken "Welcome to Vantry! Main window hidden." || fail "the hidden start was not announced"
for _ in $(seq 100); do grep -q "GET /api/v1/timelines/home" "$work/requests" && break; sleep 0.1; done
sleep 1.5
xdotool windowactivate --sync "$owin" 2>/dev/null
[ "$(xdotool getwindowfocus)" = "$owin" ] || fail "the other program does not have the focus"
xdotool search --onlyvisible --name "Vantry" >/dev/null 2>&1 && fail "the main window is shown"

key() { xdotool key --clearmodifiers "$1"; sleep 0.4; }

# The default keymap's keys, window hidden, focus elsewhere.
key ctrl+super+Down
wait_spoken "alice.*Post number 999" || fail "next_item did not speak the second post"
key ctrl+super+End
wait_spoken "alice.*Post number 971" || fail "bottom_item did not speak the last post"
key ctrl+super+Home
wait_spoken "alice.*Post number 1000" || fail "top_item did not speak the first post"
key ctrl+super+Up
grep "speak: " "$log" | tail -n 1 | grep -q "Post number 1000" || fail "prev_item at the top moved"
key ctrl+super+Right
wait_spoken "Notifications\. Empty" || fail "next_tl did not speak the next timeline"
key ctrl+super+Left
wait_spoken "Home\. 1 of 30" || fail "prev_tl did not speak Home with its position"
key ctrl+super+a
wait_spoken "alice on 127\.0\.0\.1:$port" || fail "speak_account"
key ctrl+super+space
wait_spoken "alice.*Post number 1000" 2 || fail "speak_item"
[ "$(xdotool getwindowfocus)" = "$owin" ] || fail "a hot key took the focus away"
xdotool search --onlyvisible --name "Vantry" >/dev/null 2>&1 && fail "a hot key showed the window"

# control+win+shift+t: the hidden window comes back.
key ctrl+super+shift+t
win=""
for _ in $(seq 50); do
  win=$(xdotool search --onlyvisible --name " - Vantry 0\.5\.0$" 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "control+win+shift+t did not bring the window back"
grep -q '"window_shown": true' "$XDG_CONFIG_HOME/Vantry/config.json" || fail "window_shown was not stored"

# alt+win+shift+q with the other program focused: the program exits.
xdotool windowactivate --sync "$owin" 2>/dev/null
key alt+super+shift+q
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "alt+win+shift+q did not end the program"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc"
[ "$(spoken "Exiting.")" -ge 1 ] || fail "the exit was not announced"
grep -q "Failed to register hotkey" "$work/out.txt" && fail "a key was refused: $(grep 'Failed to register' "$work/out.txt")"
echo "hotkeys: all checks passed"
