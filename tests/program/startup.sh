#!/usr/bin/env bash
# Vantry as a user meets it: a first start on an empty configuration home writes
# every default and no secret, logs its start and asks for the network; a second
# start is refused with exit status 1; a start whose load fails, with a standard
# exception or with one of another type, shows the start-up error box and exits 1.
# Needs an X display (tests/with_test_env.sh gives one with a window manager).
set -uo pipefail
exe=$1
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
command -v xdotool >/dev/null || fail "xdotool missing"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"

work=$(mktemp -d)
trap 'kill ${pid:-} 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
export HOME="$work"
cd "$work"
log="$XDG_CONFIG_HOME/Vantry/vantry.log"

# Waits (bounded) for a top-level window whose name matches.
wait_window() {
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# 1. First start: load writes every default, then the session of folder 0 asks
# for the network.
"$exe" >"$work/out1.txt" 2>&1 &
pid=$!
prompt=$(wait_window "^Select Platform$") || fail "the network prompt did not appear"
grep -q "Logging initialized (debug=False)" "$log" || fail "logging start not logged"
cfg="$XDG_CONFIG_HOME/Vantry/config.json"
[ -f "$cfg" ] || fail "no config.json"
keys=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$cfg")
# every default but the two secret AI keys, which live in the Secret Service
[ "$keys" = 78 ] || fail "config.json holds $keys keys, not 78"
grep -q '"openai_api_key"\|"gemini_api_key"\|"access_token"' "$cfg" && fail "a secret key is in config.json"
[ "$(head -c 3 "$cfg")" = $'{\n ' ] || fail "config.json is not in the one-space form"

# 2. A second instance of the same user is refused.
"$exe" >"$work/out2.txt" 2>&1 &
second=$!
box=$(wait_window "^Vantry$") || fail "no 'already running' box"
xdotool windowactivate --sync "$box" key --clearmodifiers Return 2>/dev/null
for _ in $(seq 100); do kill -0 $second 2>/dev/null || break; sleep 0.1; done
kill -0 $second 2>/dev/null && { kill $second; fail "second instance did not end"; }
wait $second; rc=$?
[ $rc = 1 ] || fail "second instance exit status $rc, not 1"
kill -0 $pid || fail "first instance died"

# Cancelling the only account's sign-in ends the program once its loop runs.
xdotool windowactivate --sync "$prompt" key --clearmodifiers Escape 2>/dev/null
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "program did not end after the cancelled sign-in"; }
wait $pid; rc=$?
[ $rc = 0 ] || fail "exit status $rc after the cancelled sign-in"
grep -q "vantry - INFO - .* - Vantry started successfully - " "$log" || fail "start not logged"

# 3. A failing load: the account folder is blocked by a plain file.
rm -rf "$XDG_CONFIG_HOME/Vantry/account0"
echo "not a folder" > "$XDG_CONFIG_HOME/Vantry/account0"
"$exe" >"$work/out3.txt" 2>&1 &
pid=$!
box=$(wait_window "^Vantry Startup Error$") || fail "no start-up error box"
grep -q "CRITICAL - .* - Vantry failed to start:" "$log" || fail "failure not logged at CRITICAL"
xdotool windowactivate --sync "$box" key --clearmodifiers Return 2>/dev/null
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill $pid; fail "program did not end after the box"; }
wait $pid; rc=$?
[ $rc = 1 ] || fail "exit status $rc after start-up failure, not 1"

# 4. A failure of no standard exception type (a library's own) gets the same box.
if [ -n "${VANTRY_THROWING_LOOKUP:-}" ]; then
  rm -f "$XDG_CONFIG_HOME/Vantry/account0"
  LD_PRELOAD="$VANTRY_THROWING_LOOKUP" "$exe" >"$work/out4.txt" 2>&1 &
  pid=$!
  box=$(wait_window "^Vantry Startup Error$") || fail "no start-up error box for a non-standard exception"
  grep -q "CRITICAL - .* - Vantry failed to start:" "$log" || fail "failure not logged at CRITICAL"
  grep -q "^SecretServiceGone: " "$log" || fail "the exception's type is not in the report"
  xdotool windowactivate --sync "$box" key --clearmodifiers Return 2>/dev/null
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "program did not end after the box"; }
  wait $pid; rc=$?
  [ $rc = 1 ] || fail "exit status $rc after a non-standard failure, not 1"
else
  echo "startup: VANTRY_THROWING_LOOKUP not set, the non-standard failure is not checked"
fi
echo "startup: all checks passed"
