#!/usr/bin/env bash
# Vantry as a blind user hears it with Orca: Orca and Vantry speak through one
# private speech-dispatcher whose voices write every text to a file, one voice
# per client ("O" Orca, "V" Vantry), slowly (15 characters a second) so that
# speech cut short shows as a START without its DONE. Orca starts first, as on
# a user's desktop; then Vantry, signed in to a server on 127.0.0.1. Checked:
# the window, "Timelines" and "Home" at start, each list announced as a list;
# Tab to "Contents" and its first row; Down to the next row; a Find for missing
# text whose "Not found: ..." is heard to its end; dialogs announced as dialogs,
# Escape back to the list with its row read and the window said once; where am
# I giving the row's place; "Exiting." heard to its end at Alt+X.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
# KEEP_ORCA_LOGS=DIR keeps what was heard and the logs of Orca, speech-dispatcher
# and the program in DIR.
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*"
  [ -f "${SPOKEN:-}" ] && { echo "-- heard:"; tail -n 40 "$SPOKEN"; }
  [ -f "${orca_log:-}" ] && { echo "-- Orca's log (end):"; tail -n 15 "$orca_log"; }
  exit 1
}
command -v xdotool >/dev/null || fail "xdotool missing"
command -v speech-dispatcher >/dev/null || fail "speech-dispatcher missing"
[ -x /usr/lib/speech-dispatcher-modules/sd_generic ] || fail "speech-dispatcher's generic module missing"
/usr/bin/python3 -c 'import orca.orca' 2>/dev/null || fail "Orca missing (Debian package orca)"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"

work=$(mktemp -d)
# Everything started here is stopped here, by its own process id.
stop() {  # pid [signal]
  [ -n "$1" ] || return 0
  {
    kill "-${2:-TERM}" "$1" || return 0
    for _ in $(seq 30); do kill -0 "$1" || break; sleep 0.1; done
    kill -9 "$1"
    wait "$1"
  } 2>/dev/null
}
cleanup() {
  stop "${pid:-}"
  # Orca's main loop never runs its handler of SIGTERM; its own --replace ends
  # it with SIGKILL too. With Insert as its modifier it changed no keyboard map.
  stop "${orca:-}" KILL
  stop "${sd:-}"
  stop "${server:-}"
  [ -n "${KEEP_ORCA_LOGS:-}" ] && cp -r "$work" "$KEEP_ORCA_LOGS"
  rm -rf "$work"
}
trap cleanup EXIT

# --- speech-dispatcher with one slow voice per client -------------------------
sd_dir=$work/speechd
mkdir -p "$sd_dir/conf/modules" "$sd_dir/log" "$sd_dir/home"
# Its audio output loads only with a sound device; ALSA's null device will do.
echo 'pcm.!default { type null }' >"$sd_dir/home/.asoundrc"
cat >"$sd_dir/conf/speechd.conf" <<EOF
LogLevel 3
AudioOutputMethod "alsa"
AddModule "orcavoice" "sd_generic" "orcavoice.conf"
AddModule "vantryvoice" "sd_generic" "vantryvoice.conf"
DefaultModule orcavoice
BeginClient "*vantry*"
 DefaultModule vantryvoice
EndClient
EOF
# One text is one utterance: the generic module would split at ". " and the
# like, so its only delimiter is a control character no text holds.
for voice in orca:O vantry:V; do
  cat >"$sd_dir/conf/modules/${voice%%:*}voice.conf" <<EOF
GenericExecuteSynth "sh $here/orca/slow_voice.sh ${voice##*:} \'\$DATA\'"
GenericDelimiters "$(printf '\037')"
GenericMaxChunkLength 100000
AddVoice "en" "MALE1" "default"
GenericLanguage "en" "english" "utf-8"
EOF
done
export SPOKEN=$work/spoken.txt
: >"$SPOKEN"
HOME=$sd_dir/home XDG_RUNTIME_DIR=$sd_dir XDG_CONFIG_HOME=$sd_dir/home XDG_CACHE_HOME=$sd_dir/home \
  speech-dispatcher -s -t 600 -c unix_socket -S "$sd_dir/speechd.sock" -C "$sd_dir/conf" \
  -L "$sd_dir/log" -P "$sd_dir/speechd.pid" >"$sd_dir/log/output.txt" 2>&1 &
sd=$!
for _ in $(seq 100); do [ -S "$sd_dir/speechd.sock" ] && break; sleep 0.1; done
[ -S "$sd_dir/speechd.sock" ] || fail "speech-dispatcher did not start"
export SPEECHD_ADDRESS=unix_socket:$sd_dir/speechd.sock

# --- what was heard ------------------------------------------------------------
# Lines look like "12:00:01.250 O START |Contents.|". `mark` notes how much was
# heard so far; `heard` waits (bounded) for a line after the mark.
mark() { since=$(wc -l <"$SPOKEN"); }
after_mark() { tail -n +$((since + 1)) "$SPOKEN"; }
heard() {  # who (O or V), state (START or DONE), extended regex for the text, [seconds]
  local end=$((SECONDS + ${4:-20}))
  while [ $SECONDS -le $end ]; do
    after_mark | grep -Eq "^[0-9:.]+ $1 $2 \|$3\|$" && return 0
    sleep 0.1
  done
  return 1
}
count() { after_mark | grep -Ec "^[0-9:.]+ $1 $2 \|$3\|$"; }
key() { xdotool key --clearmodifiers "$@"; }

# --- Orca ------------------------------------------------------------------------
mkdir -p "$work/orca"
cp "$here/orca/user-settings.conf" "$work/orca/"
orca_log=$work/orca.log
mark
# Orca's own launcher refuses to start while the same user runs an Orca on
# another desktop of this machine; this one does not look.
/usr/bin/python3 "$here/orca/run_orca.py" "$work/orca" "$orca_log" >"$work/orca.out" 2>&1 &
orca=$!
heard O DONE "Screen reader on\." 30 || fail "Orca did not start"

# --- Vantry, signed in to a server on 127.0.0.1 ------------------------------------
/usr/bin/python3 "$here/atspi_mastodon_server.py" "$work/port" "$work/requests" 300 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")
export XDG_CONFIG_HOME="$work/config"
cd "$work"
mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
cat >"$XDG_CONFIG_HOME/Vantry/config.json" <<JSON
{"accounts": 1, "sync_timeline_position": true, "ask_dismiss": false}
JSON
cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token"}
JSON
title="alice - Vantry [0-9.]+"
row="alice \(@alice\): Post number %d from the fixture [^|]*"
row1000=$(printf "$row" 1000) row999=$(printf "$row" 999)

mark
# Started directly (not in a subshell), so that $pid is the program's own.
HOME=$work "$exe" >"$work/vantry.out" 2>&1 &
pid=$!
heard O START "$title frame\." 30 || fail "Orca did not announce the main window"
heard O START "Timelines\." || fail "Orca did not name the Timelines list"
heard O START "List with [0-9]+ items\." || fail "the Timelines list is not announced as a list"
heard O DONE "Home\." || fail "Orca did not read the Home row"

# Tab: the item list, announced as a list, and its first row.
mark
key Tab
heard O START "Contents\." || fail "Tab: Orca did not name the Contents list"
heard O START "List with 30 items\." || fail "Tab: the Contents list is not announced as a list of 30"
heard O START "$row1000\." || fail "Tab: Orca did not read the first row"

# Down: the next row alone.
mark
key Down
heard O START "$row999\." || fail "Down: Orca did not read the next row"

# Where am I (the keypad's Enter): a list item, and its place in the list.
mark
key KP_Enter
heard O START "list item\." || fail "where am I: not a list item"
heard O START "2 of 30\." || fail "where am I: not the second of 30"

# Find, missing text: the Find box is a dialog, and Vantry's answer is heard to
# its end while Orca announces the window and list coming back.
mark
key ctrl+f
heard O START "Find in Timeline dialog\." || fail "the Find box is not announced as a dialog"
heard O START "Enter text to find: text\." || fail "the Find box's field is not read"
xdotool type --delay 60 zzz
mark
key Return
heard V START "Not found: zzz" || fail "Vantry did not say Not found"
heard V DONE "Not found: zzz" || fail "Vantry's Not found was cut short"
heard O START "$row999\." || fail "after the Find Orca did not read the row"

# Escape from a dialog: back to the list, its row read, the window said once.
for dialog in "ctrl+f:Find in Timeline" "ctrl+shift+h:Hidden timelines"; do
  mark
  key "${dialog%%:*}"
  heard O START "${dialog#*:} dialog\." || fail "${dialog#*:} is not announced as a dialog"
  sleep 1
  mark
  key Escape
  heard O START "$row999\." || fail "Escape from ${dialog#*:}: the row was not read"
  n=$(count O START "$title frame\.")
  [ "$n" = 1 ] || fail "Escape from ${dialog#*:}: the main window was announced $n times"
done

# Alt+X: "Exiting." is heard to its end, and the program ends.
mark
key alt+x
heard V DONE "Exiting\." || fail "Vantry's Exiting. was not heard to its end"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Vantry did not end after Alt+X"
wait "$pid"
rc=$?
pid=
[ $rc = 0 ] || fail "exit status $rc"
echo "orca: all checks passed"
