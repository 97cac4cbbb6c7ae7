# Shared by the sign-in program tests (sourced, not run): a private home with a
# recording browser, no speech service (spoken texts go to the log), the sign-in
# fixture server on 127.0.0.1, and bounded waits for windows and dialogs.
# Sets: exe, here, work, requests, port, address; per run: XDG_CONFIG_HOME, log, pid.
set -uo pipefail
exe=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "FAIL: $*"
  [ -n "${requests:-}" ] && [ -f "$requests" ] && { echo "-- requests:"; tail -n 20 "$requests"; }
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "-- log:"; tail -n 20 "$log"; }
  exit 1
}
command -v xdotool >/dev/null || fail "xdotool missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi missing"

work=$(mktemp -d)
# Nothing of a test may outlive it: a later test looks for windows by title.
cleanup() {
  [ -n "${pid:-}" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "${server:-}" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work"
export XDG_DATA_HOME="$work/data"
export SPEECHD_ADDRESS="unix_socket:$work/no-speech-dispatcher.sock"
cd "$work"
requests="$work/requests"

# The system's browser, found through the desktop's handler or xdg-open, records
# the addresses it is asked to open.
mkdir -p "$work/bin" "$XDG_DATA_HOME/applications"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/browser"
chmod +x "$work/bin/browser"
ln -s "$work/bin/browser" "$work/bin/xdg-open"
export PATH="$work/bin:$PATH" BROWSER="$work/bin/browser"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$work/bin/browser" >"$XDG_DATA_HOME/applications/recorder.desktop"

/usr/bin/python3 "$here/signin_mastodon_server.py" "$work/port" "$requests" 110 &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "fixture server did not start"
port=$(cat "$work/port")
address="http://127.0.0.1:$port"

# A fresh configuration home named $1 (each has its own entries in the
# credential store) with the recording browser as the desktop's default.
use_config_home() {
  export XDG_CONFIG_HOME="$work/$1"
  log="$XDG_CONFIG_HOME/Vantry/vantry.log"
  mkdir -p "$XDG_CONFIG_HOME/Vantry"
  printf '[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
  rm -f "$work/opened"
  : >"$requests"
}

start_program() {
  "$exe" >"$work/out-$1.txt" 2>&1 &
  pid=$!
}

# Waits (bounded) for a visible top-level window whose name matches; gives up
# at once when the program has ended.
wait_window() {
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || { echo "the program ended (see its output)" >&2; return 1; }
    sleep 0.1
  done
  return 1
}

dialog() { /usr/bin/python3 "$here/atspi_dialogs.py" "$@" || fail "at the dialog step: $*"; }

# Polls (bounded) until the file holds a line matching the pattern.
wait_line() {
  for _ in $(seq 100); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

follow_text="Would you like to follow @ZorpaProjects@mastodon.social to get updates about the app?"

# The authorization step of a new sign-in: the application registered, the
# browser handed the authorization address, the code typed and exchanged, then
# the follow offer answered $1 (Yes or No).
authorize_and_answer_follow() {
  wait_line . "$work/opened" || fail "the browser was never asked to open an address"
  grep -q "^POST /api/v1/apps .*client_name=Vantry" "$requests" || fail "no application registered"
  grep -q "^$address/oauth/authorize?.*client_id=REDACTED_CLIENT_ID_0000001" "$work/opened" ||
    fail "the browser was not handed the authorization address: $(cat "$work/opened")"
  dialog prompt "Authorization Code" "Enter the authorization code from your browser:" "fixture-code" >/dev/null
  wait_window "^Follow ZorpaProjects$" >/dev/null || fail "no follow offer box"
  grep -q "^POST /oauth/token .*code=fixture-code" "$requests" || fail "the code was not exchanged"
  grep -q "^GET /api/v1/accounts/verify_credentials \[Bearer REDACTED_ACCESS_TOKEN" "$requests" ||
    fail "the credentials were not verified with the new token"
  dialog box "$follow_text" "$1"
}

# The signed-in main window; its id in $win.
wait_main_window() {
  win=$(wait_window "^alice - Vantry 0\.5\.0$") || fail "no main window titled by the signed-in account"
  wait_line "GET /api/v1/timelines/home" "$requests" || fail "home timeline never fetched"
}

# Alt+X runs the exit sequence; the program ends with status 0 within 8 seconds.
exit_program() {
  xdotool windowactivate --sync "$win" key --clearmodifiers alt+x 2>/dev/null
  for _ in $(seq 80); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "exit took longer than 8 seconds"
  wait "$pid"
  local rc=$?
  pid=
  [ $rc = 0 ] || fail "exit status $rc"
}

# Checks account folder $1's stored values against the JSON object $2 (null:
# absent); the access token must never be in the file.
check_account_file() {
  /usr/bin/python3 - "$XDG_CONFIG_HOME/Vantry/$1/config.json" "$2" <<'PY' || fail "the stored values of $1"
import json, sys
c = json.load(open(sys.argv[1]))
want = json.loads(sys.argv[2])
bad = {k: c.get(k) for k, v in want.items() if c.get(k) != v}
if bad or c.get("access_token"):
    sys.exit("stored %r, token in the file: %r" % (bad, bool(c.get("access_token"))))
PY
}
