#!/usr/bin/env bash
# The post viewer and the poll dialog through the real program, signed in to a
# server on 127.0.0.1: View on a post opens the viewer (announced as a dialog)
# with the post's text and details, fetched again from the server; Escape closes
# it; View Edit History lists the versions as a list and Escape there closes it;
# the vote command on a poll opens the dialog with no option chosen, and the
# vote chosen through AT-SPI reaches the server.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
source "$(dirname "$0")/fixture_session.bash"
# The shipped keymap (View is control+win+Return) and a key for the vote command.
mkdir -p keymaps
cp "$repo/keymaps/default.keymap" keymaps/
echo "control+win+shift+p=VotePoll" >>keymaps/default.keymap

start_fixture_server post_viewer_server.py 100
write_account '{"accounts": 1, "invisible": true, "invisible_sync": false, "ask_dismiss": false}'
start_vantry

# View on the first post: the viewer, after the post is fetched again.
key ctrl+super+Return
viewer=$(wait_window "^View Post from alice \(@alice\)$") || fail "View opened no post viewer"
grep -q "GET /api/v1/statuses/1000 " "$work/requests" || fail "the viewer did not fetch the post again"
/usr/bin/python3 "$here/atspi_post_viewer.py" read "View Post from alice (@alice)" "Post text" \
  "Look at this picture" || fail "the viewer's text"
/usr/bin/python3 "$here/atspi_post_viewer.py" read "View Post from alice (@alice)" "Post Details" \
  "(Image) description: A red square" "Visibility: unlisted" "From: Fixture App" \
  "Favourited 3 times" "Boosted 2 times" "Quoted 0 times." || fail "the viewer's details"
/usr/bin/python3 "$here/atspi_post_viewer.py" history "View Post from alice (@alice)" \
  "Look at this picture" "Look at this drawing" || fail "the edit history"
grep -q "GET /api/v1/statuses/1000/history" "$work/requests" || fail "the history was not fetched"
xdotool windowactivate --sync "$viewer" 2>/dev/null
key Escape
gone_window "^View Post from alice" || fail "Escape did not close the viewer"

# The poll of the second post: nothing chosen at first, the vote reaches the server.
xdotool windowactivate --sync "$main" 2>/dev/null
key ctrl+super+Down
key ctrl+super+shift+p
wait_window "^Vote in Poll$" >/dev/null || fail "the vote command opened no poll dialog"
grep -q "GET /api/v1/polls/77 " "$work/requests" || fail "the poll was not fetched again"
/usr/bin/python3 "$here/atspi_post_viewer.py" vote "Vote in Poll" Blue || fail "voting through AT-SPI"
for _ in $(seq 50); do grep -q "^POST /api/v1/polls/77/votes " "$work/requests" && break; sleep 0.1; done
grep "^POST /api/v1/polls/77/votes " "$work/requests" | grep -q "choices%5B%5D=1" ||
  fail "the vote did not reach the server with the chosen option"
gone_window "^Vote in Poll$" || fail "the poll dialog stayed open after the vote"
grep -q "speak: Vote submitted" "$log" || fail "the vote was not announced"

quit_vantry
echo "post_viewer: all checks passed"
