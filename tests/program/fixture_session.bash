# Shared by the program tests that run Vantry signed in to a Mastodon fixture
# server on 127.0.0.1 (sourced, not run): a private home, no speech service (the
# program says what it would speak in its log), the server, the account's
# preferences, bounded waits for windows, the start and the exit.
# Sets: exe, here, repo, work, log; start_fixture_server sets server and port,
# start_vantry sets pid and main (the main window).
set -uo pipefail
exe=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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
# Nothing of a test may outlive it: a later test looks for windows by title.
cleanup() {
  [ -n "${pid:-}" ] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  [ -n "${server:-}" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
export HOME="$work"
export SPEECHD_ADDRESS="unix_socket:$work/no-speech-dispatcher"
cd "$work"
log="$XDG_CONFIG_HOME/Vantry/vantry.log"

# start_fixture_server SCRIPT [ARGS...]: the server writes its port to
# $work/port and each request it gets to $work/requests.
start_fixture_server() {
  local script=$1
  shift
  /usr/bin/python3 "$here/$script" "$work/port" "$work/requests" "$@" &
  server=$!
  for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || fail "fixture server did not start"
  port=$(cat "$work/port")
}

# write_account [GLOBAL_JSON]: one Mastodon account signed in to the server, and
# the global preferences given (one account, no dismiss question, by default).
write_account() {
  local global=${1:-}
  [ -n "$global" ] || global='{"accounts": 1, "ask_dismiss": false}'
  mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
  echo "$global" >"$XDG_CONFIG_HOME/Vantry/config.json"
  cat >"$XDG_CONFIG_HOME/Vantry/account0/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "http://127.0.0.1:$port",
 "client_id": "fixture-client", "client_secret": "fixture-secret", "access_token": "fixture-token"}
JSON
}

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

# Starts Vantry and waits for its main window and the home timeline's first load.
start_vantry() {
  "$exe" >"$work/out.txt" 2>&1 &
  pid=$!
  main=$(wait_window " - Vantry 0\.5\.0$") || fail "no main window titled by the signed-in account"
  for _ in $(seq 100); do grep -q "GET /api/v1/timelines/home" "$work/requests" && break; sleep 0.1; done
  sleep 1.5
  xdotool windowactivate --sync "$main" 2>/dev/null
}

# Alt+X in the main window: the program ends within 8 seconds with status 0.
quit_vantry() {
  xdotool windowactivate --sync "$main" key --clearmodifiers alt+x 2>/dev/null
  for _ in $(seq 80); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill -9 "$pid"; fail "exit took longer than 8 seconds"; }
  wait "$pid"
  local rc=$?
  pid=
  [ $rc = 0 ] || fail "exit status $rc"
}
