#!/usr/bin/env bash
# Media from the main window, as a user meets it: Vantry signed in to a server on
# 127.0.0.1; Ctrl+Return on a post with an audio attachment streams it through
# libVLC from that server; Ctrl+Shift+A opens the "Audio Player (VLC)" window and
# Escape closes it; Ctrl+Shift+Return stops; Ctrl+Return on a video-site link runs
# yt-dlp (a stand-in script in the configuration folder) through its command line
# and plays the address it prints; Alt+X exits.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
command -v sox >/dev/null || fail "sox missing"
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
# No sound card here: ALSA's default device is a silent one.
printf 'pcm.!default { type null }\n' >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"
conf="$XDG_CONFIG_HOME/Vantry"

mkdir -p "$work/media"
sox -n -r 44100 -c 2 "$work/media/tone.ogg" synth 30 sine 440 vol 0.2 || fail "sox"
cp "$work/media/tone.ogg" "$work/media/extracted.ogg"

/usr/bin/python3 "$here/media_server.py" "$work/port" "$work/requests" 100 "$work/media" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")

mkdir -p "$conf/account0"
cat >"$conf/config.json" <<JSON
{"accounts": 1, "ask_dismiss": false}
JSON
cat >"$conf/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token"}
JSON
# yt-dlp where the program looks for it first after the options: the configuration folder.
cat >"$conf/yt-dlp" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$work/ytdlp-args"
echo "http://127.0.0.1:$port/media/extracted.ogg"
SH
chmod +x "$conf/yt-dlp"

wait_window() {
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
wait_line() {
  for _ in $(seq 150); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
keys() { xdotool windowactivate --sync "$win" key --clearmodifiers "$@" 2>/dev/null; }

"$exe" >"$work/out.txt" 2>&1 &
pid=$!
win=$(wait_window " - Vantry 0\.5\.0$") || fail "no main window titled by the signed-in account"
wait_line "GET /api/v1/timelines/home" "$work/requests" || fail "home timeline never fetched"
sleep 1
# From the timelines list to the list of posts, on the newest post.
keys Tab

keys ctrl+Return
wait_line "GET /media/tone.ogg" "$work/requests" || fail "the attachment was never requested"
grep "GET /media/tone.ogg" "$work/requests" | grep -qi "vlc" || fail "the attachment was not fetched by libVLC"

keys ctrl+shift+a
player=$(wait_window "^Audio Player \(VLC\)$") || fail "no audio player window"
xdotool windowactivate --sync "$player" key --clearmodifiers Escape 2>/dev/null
wait_gone "^Audio Player \(VLC\)$" || fail "Escape did not close the audio player"

keys ctrl+shift+Return
keys Down
keys ctrl+Return
wait_line "https://www.youtube.com/watch?v=fixture" "$work/ytdlp-args" || fail "yt-dlp never ran"
expected=$'-f\nbestaudio/best\n-g\n--no-playlist\n--no-warnings\n-q\n--\nhttps://www.youtube.com/watch?v=fixture'
[ "$(cat "$work/ytdlp-args")" = "$expected" ] || fail "yt-dlp arguments: $(cat "$work/ytdlp-args")"
wait_line "GET /media/extracted.ogg" "$work/requests" || fail "the extracted address was never played"

keys alt+x
for _ in $(seq 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "exit took longer than 8 seconds"; }
wait $pid; rc=$?
pid=
[ $rc = 0 ] || fail "exit status $rc"
echo "media_playback: all checks passed"
