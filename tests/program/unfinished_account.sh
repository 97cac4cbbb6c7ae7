#!/usr/bin/env bash
# A start with an account whose set-up was broken off asks at once whether to
# finish or remove it, in the real program's box, against a server on 127.0.0.1.
# Finish: a Mastodon account with only its server address goes on with the
# sign-in where it stopped (no network or address prompt) and ends signed in.
# Remove: a Bluesky account with a handle and no password is deleted, the
# signed-in account after it moves into its folder and starts with its own token.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
source "$(dirname "$0")/signin_helpers.bash"

offer() {
  printf 'Account 1 (%s) has incomplete setup: %s\n\nWould you like to continue setup for this account?\n\nYes = Continue setup\nNo = Remove this account' "$1" "$2"
}

# Finish: Yes, then the rest of the sign-in.
use_config_home finish
mkdir -p "$XDG_CONFIG_HOME/Vantry/account0"
echo '{"accounts": 1}' >"$XDG_CONFIG_HOME/Vantry/config.json"
echo '{"platform_type": "mastodon", "instance_url": "'"$address"'"}' >"$XDG_CONFIG_HOME/Vantry/account0/config.json"
start_program finish
wait_window "^Incomplete Account Found$" >/dev/null || fail "no box for the unfinished account"
dialog box "$(offer mastodon "$address")" Yes
authorize_and_answer_follow No
wait_main_window
exit_program
check_account_file account0 \
  '{"platform_type": "mastodon", "instance_url": "'"$address"'", "client_id": "REDACTED_CLIENT_ID_0000001"}'

# Remove: No; the folders close up and the program starts with the other account.
use_config_home remove
vantry="$XDG_CONFIG_HOME/Vantry"
mkdir -p "$vantry/account0" "$vantry/account1"
echo '{"accounts": 2}' >"$vantry/config.json"
echo '{"platform_type": "bluesky", "bluesky_handle": "alice.example"}' >"$vantry/account0/config.json"
cat >"$vantry/account1/config.json" <<JSON
{"platform_type": "mastodon", "instance_url": "$address", "client_id": "second-client",
 "client_secret": "second-secret", "access_token": "second-token"}
JSON
start_program remove
wait_window "^Incomplete Account Found$" >/dev/null || fail "no box for the unfinished account"
dialog box "$(offer bluesky alice.example)" No
wait_main_window
grep -q "^GET /api/v1/accounts/verify_credentials \[Bearer second-token\]" "$requests" ||
  fail "the moved account did not sign in with its own token"
grep -q "^POST /api/v1/apps\|^POST /oauth/token" "$requests" && fail "the moved account was signed in anew"
exit_program
[ -e "$vantry/account1" ] && fail "account1 is still there after the removal"
check_account_file account0 \
  '{"platform_type": "mastodon", "instance_url": "'"$address"'", "client_id": "second-client", "bluesky_handle": null}'
accounts=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["accounts"])' "$vantry/config.json")
[ "$accounts" = 1 ] || fail "accounts is $accounts after the removal, not 1"
echo "unfinished_account: all checks passed"
