#!/bin/sh
# A slow voice for speech-dispatcher's generic module, 15 characters a second,
# so that speech cut short shows. $1 names the client ("O" Orca, "V" Vantry),
# $2 is the text; lines go to the file named by SPOKEN:
#   START |text|  when the voice begins the text,
#   DONE |text|   when it spoke the text to its end.
# speech-dispatcher kills a voice it stops, so a START without its DONE is a text
# that was cut; a text cancelled before it began has no START at all.
stamp() { date -u +%H:%M:%S.%3N; }
printf '%s %s START |%s|\n' "$(stamp)" "$1" "$2" >>"${SPOKEN:?}"
n=$(printf '%s' "$2" | wc -m)
sleep "$(awk -v n="$n" 'BEGIN { printf "%.3f", n / 15 }')"
printf '%s %s DONE |%s|\n' "$(stamp)" "$1" "$2" >>"$SPOKEN"
