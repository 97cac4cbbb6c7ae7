#!/usr/bin/env bash
# A new user signs in to Mastodon from an empty configuration through every
# prompt of the real program, against a server on 127.0.0.1: the network choice,
# the server address (a plain-http address of another computer is refused with a
# box first), the browser handed the authorization address, the authorization
# code, and the offer to follow the announcement account, answered Yes in one
# run and No in the other. Each run ends in the signed-in main window and a clean
# exit; the requests the server saw show the follow was or was not made.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
source "$(dirname "$0")/signin_helpers.bash"

instance_message="Enter your Mastodon instance URL (e.g., mastodon.social, fosstodon.org):"
https_message="The server address must start with https://. Plain http:// is only used for a server on this computer."

# One sign-in from scratch; $1 is the answer to the follow offer.
sign_in() {
  local answer=$1
  use_config_home "config-$answer"
  start_program "$answer"

  dialog choose "Select Platform" Mastodon
  if [ "$answer" = No ]; then
    # Another computer's plain-http address: refused in a box, then asked again
    # with the https form of what was typed.
    first=$(dialog prompt "Mastodon Instance" "$instance_message" "http://mastodon.example") || fail "$first"
    [ -z "$first" ] || fail "the first address prompt was not empty: $first"
    wait_window "^Error$" >/dev/null || fail "no box titled Error for a plain-http address"
    dialog box "$https_message" OK
    again=$(dialog prompt "Mastodon Instance" "$instance_message" "$address") || fail "$again"
    [ "$again" = "https://mastodon.example" ] || fail "the prompt came back with '$again'"
  else
    dialog prompt "Mastodon Instance" "$instance_message" "$address" >/dev/null
  fi
  authorize_and_answer_follow "$answer"
  wait_main_window

  if [ "$answer" = Yes ]; then
    search=$(grep "^GET /api/v1/accounts/search?" "$requests")
    [[ $search == *"q=@ZorpaProjects@mastodon.social"* && $search =~ [?\&]limit=1[\&\ ] ]] ||
      fail "the announcement account was not searched for with one result"
    grep -q "^POST /api/v1/accounts/109900000000000001/follow \[Bearer REDACTED_ACCESS_TOKEN" "$requests" ||
      fail "the announcement account was not followed"
    wait_line "speak: Now following ZorpaProjects" "$log" || fail "the follow was not announced"
  else
    grep -q "/api/v1/accounts/search\|/follow " "$requests" && fail "a follow request was made after No"
  fi

  exit_program
  check_account_file account0 \
    '{"platform_type": "mastodon", "instance_url": "'"$address"'", "client_id": "REDACTED_CLIENT_ID_0000001"}'
}

sign_in Yes
sign_in No
echo "signin_mastodon: all checks passed"
