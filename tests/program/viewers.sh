#!/usr/bin/env bash
# The user and image viewers through the program itself: Vantry signed in to a
# server on 127.0.0.1; User Profile (Ctrl+Shift+U) on the newest post opens its
# author's profile with the relation the server gives; View Profile Image
# downloads and shows the avatar; Get AI Description answers without a service;
# List Followers (Ctrl+[) lists the signed-in user's followers. All read
# through AT-SPI. Needs an X display, a window manager and the AT-SPI bus
# (tests/with_test_env.sh).
source "$(dirname "$0")/fixture_session.bash"

start_fixture_server viewers_server.py 100
write_account
start_vantry

xdotool windowactivate --sync "$main" key --clearmodifiers ctrl+shift+u 2>/dev/null
/usr/bin/python3 "$here/atspi_viewers.py" profile || fail "user and image viewers"
grep -q "GET /media/avatar.png" "$work/requests" || fail "the avatar was never downloaded"
grep -q "GET /api/v1/accounts/relationships" "$work/requests" || fail "no relationship request"

xdotool windowactivate --sync "$main" key --clearmodifiers ctrl+bracketleft 2>/dev/null
/usr/bin/python3 "$here/atspi_viewers.py" followers || fail "followers list"

quit_vantry
grep -q "Not available yet" "$log" 2>/dev/null && fail "a command said Not available yet"
echo "viewers: all checks passed"
