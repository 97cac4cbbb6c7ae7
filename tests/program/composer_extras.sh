#!/usr/bin/env bash
# A new post with an image, a poll and a time through the real program, signed in
# to a server on 127.0.0.1: Control+N opens the composer; Spell Check offers its
# suggestions for the misspelled word as a list, and Return takes one; Add Media opens the GTK
# file chooser, where the image's path is typed into the location field, and the
# alt text dialog takes its description; the poll dialog takes two options;
# Schedule post shows a time an hour ahead; Send uploads the image, waits for the
# server to process it and sends one post carrying the attachment, the poll and
# the time, with nothing reported as failed or missing.
# Needs an X display, a window manager and the AT-SPI bus (tests/with_test_env.sh).
source "$(dirname "$0")/fixture_session.bash"

# A 2x2 red PNG to attach.
/usr/bin/python3 - "$work/red square.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\x00" + b"\xff\x00\x00" * 2 for _ in range(2))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
size=$(stat -c %s "$work/red square.png")

start_fixture_server composer_extras_server.py 150
write_account
start_vantry

before=$(date -u +%s)
xdotool windowactivate --sync "$main" key --clearmodifiers ctrl+n 2>/dev/null
/usr/bin/python3 "$here/atspi_composer_extras.py" "Which colur?" colur "$work/red square.png" \
  "A red square" "Red" "Blue" >"$work/atspi.txt" || { cat "$work/atspi.txt"; fail "writing the post"; }
cat "$work/atspi.txt"
taken=$(sed -n 's/^SUGGESTION //p' "$work/atspi.txt")
[ -n "$taken" ] || fail "no suggestion was taken"
for _ in $(seq 100); do grep -q '^BODY ' "$work/requests" && break; sleep 0.1; done

# The image went up with its type, its bytes and its description, and was read
# again until the server had processed it.
grep -q "^POST /api/v2/media" "$work/requests" || fail "the image was not uploaded"
grep -qx "UPLOAD name=red square.png type=image/png size=$size png=True description=\"A red square\"" \
  "$work/requests" || fail "the upload: $(grep '^UPLOAD' "$work/requests")"
grep -q "^GET /api/v1/media/m1" "$work/requests" || fail "the processed image was not read"

# One post with the attachment, the two options and the time.
[ "$(grep -c '^BODY ' "$work/requests")" = 1 ] || fail "not one post sent"
body=$(grep '^BODY ' "$work/requests")
field() {  # the values of a form field, one a line
  /usr/bin/python3 -c 'import sys, urllib.parse as u
for v in u.parse_qs(sys.argv[1][5:]).get(sys.argv[2], []): print(v)' "$body" "$1"
}
[ "$(field 'media_ids[]')" = m1 ] || fail "the post's media: $body"
[ "$(field 'poll[options][]' | paste -sd,)" = Red,Blue ] || fail "the poll's options: $body"
[ -n "$(field 'poll[expires_in]')" ] || fail "the poll has no duration: $body"
[ "$(field status)" = "Which $taken?" ] || fail "the post's text (the suggestion $taken): $body"
at=$(field scheduled_at)
[[ $at =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:00Z$ ]] || fail "the time sent: '$at'"
# The time shown is an hour ahead, to the minute.
when=$(date -u -d "$at" +%s)
after=$(date -u +%s)
[ "$when" -ge $((before + 3600 - 60)) ] && [ "$when" -le $((after + 3600)) ] \
  || fail "scheduled at $at, not an hour after $(date -u -d @"$before" +%H:%M)"

grep -q "speak: Spell check complete" "$log" || fail "the spell check did not end as complete"
grep -q "speak: Added red square.png" "$log" || fail "the attachment was not announced"
grep -q "speak: Uploading red square.png..." "$log" || fail "the upload was not announced"
grep -q "speak: Error in" "$log" && fail "an error was reported"
grep -q "speak: Failed" "$log" && fail "a failure was reported"
grep -q "Not available yet" "$log" && fail "a command is not available"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
quit_vantry
grep -q '"posts_sent": 1' "$XDG_CONFIG_HOME/Vantry/config.json" || fail "the post was not counted"
echo "composer_extras: all checks passed"
