#!/usr/bin/env bash
# The item commands through the real program, signed in to a server on
# 127.0.0.1: Like on a post reaches the server, counts the like and leaves no
# error; Follow asks for the relation first, follows the user who is not followed
# and says so.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
source "$(dirname "$0")/fixture_session.bash"
# The shipped keymap: Like is control+win+k, Follow control+win+l.
mkdir -p keymaps
cp "$repo/keymaps/default.keymap" keymaps/

start_fixture_server item_commands_server.py 100
write_account '{"accounts": 1, "invisible": true, "invisible_sync": false, "ask_dismiss": false}'
start_vantry

# Like (control+win+k): the server is asked, nothing goes wrong.
key ctrl+super+k
for _ in $(seq 50); do grep -Eq "^POST /api/v1/statuses/1000/favourite( |$)" "$work/requests" && break; sleep 0.1; done
grep -Eq "^POST /api/v1/statuses/1000/favourite( |$)" "$work/requests" || fail "Like did not reach the server"
# Follow (control+win+l): the relation first, then the follow, then the speech.
key ctrl+super+l
for _ in $(seq 50); do grep -q "speak: Followed bob" "$log" && break; sleep 0.1; done
grep -q "^GET /api/v1/accounts/relationships" "$work/requests" || fail "Follow did not ask for the relation"
grep -Eq "^POST /api/v1/accounts/7/follow( |$)" "$work/requests" || fail "Follow did not reach the server"
grep -q "speak: Followed bob" "$log" || fail "the follow was not announced"
grep -q "speak: Error in" "$log" && fail "a command reported an error"
grep -q "Not available yet" "$log" && fail "a command is not available"

quit_vantry
grep -q '"favourites_sent": 1' "$XDG_CONFIG_HOME/Vantry/config.json" || fail "the like was not counted"
echo "item_commands: all checks passed"
