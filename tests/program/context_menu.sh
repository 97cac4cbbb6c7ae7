#!/usr/bin/env bash
# The item context menu and the search dialog through the program itself:
# Vantry signed in to a server on 127.0.0.1 whose newest post is by bob, whom
# the signed-in user follows. Shift+F10 and the context-menu key in the item
# list ask the server for the relationship and pop up a menu with "Unfollow"
# and "Hide boosts"; Ctrl+/ opens the Search dialog, whose search opens the
# "cats Search" timeline. All read through AT-SPI. Needs an X display, a window
# manager and the AT-SPI bus (tests/with_test_env.sh).
source "$(dirname "$0")/fixture_session.bash"

start_fixture_server viewers_server.py 100
write_account
start_vantry

xdotool windowactivate --sync "$main" 2>/dev/null
/usr/bin/python3 "$here/atspi_context_menu.py" menu || fail "context menu"
[ "$(grep -c "GET /api/v1/accounts/relationships" "$work/requests")" -ge 2 ] ||
  fail "the menu did not ask for the relationship each time"

xdotool windowactivate --sync "$main" 2>/dev/null
/usr/bin/python3 "$here/atspi_context_menu.py" search || fail "search dialog"
for _ in $(seq 50); do grep -q "GET /api/v2/search" "$work/requests" && break; sleep 0.1; done
grep -q "GET /api/v2/search" "$work/requests" || fail "the search never reached the server"
/usr/bin/python3 "$here/atspi_context_menu.py" search_timeline || fail "no search timeline"

quit_vantry
echo "context_menu: all checks passed"
