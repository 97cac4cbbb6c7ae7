#!/usr/bin/env bash
# Builds the default sound pack (sounds/default/*.ogg) from soft synthesised tones.
# Needs sox with Ogg Vorbis support (packages sox and libsox-fmt-all).
# Usage: scripts/make_sounds.sh [output folder]
set -euo pipefail

out="${1:-$(cd "$(dirname "$0")/.." && pwd)/sounds/default}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rate=44100
n=0

# One note: note DURATION WAVE FREQ[-FREQ2] [GAIN]. Soft attack and release keep it from clicking.
note() {
    local dur="$1" wave="$2" freq="$3" gain="${4:-0.35}"
    n=$((n + 1))
    local f="$work/n$(printf '%03d' "$n").wav"
    local attack=0.006 release
    release=$(awk -v d="$dur" 'BEGIN { r = d * 0.6; if (r > 0.12) r = 0.12; printf "%.3f", r }')
    sox -q -n -r "$rate" -c 1 -b 16 "$f" synth "$dur" "$wave" "$freq" \
        fade q "$attack" "$dur" "$release" vol "$gain"
    echo "$f"
}

# A short gap of silence.
rest() {
    n=$((n + 1))
    local f="$work/n$(printf '%03d' "$n").wav"
    sox -q -n -r "$rate" -c 1 -b 16 "$f" trim 0 "$1"
    echo "$f"
}

# cue NAME PART...: joins the parts into NAME.ogg, peaking well below full scale.
cue() {
    local name="$1"
    shift
    sox -q "$@" -C 4 "$out/$name.ogg" gain -n -8
    rm -f "$@"
}

# Feedback on actions: rising = something added, falling = something taken away.
cue error          "$(note 0.09 triangle 330)" "$(note 0.14 triangle 247)"
cue boundary       "$(note 0.05 sine 1568 0.25)"
cue new            "$(note 0.06 sine 1175)" "$(note 0.06 sine 1397)"
cue pinned         "$(note 0.08 sine 988)" "$(note 0.08 triangle 988 0.2)"
cue poll           "$(note 0.05 sine 784)" "$(note 0.05 sine 988)" "$(note 0.05 sine 784)"
cue image          "$(note 0.12 sine 1319-1760)"
cue media          "$(note 0.07 triangle 523)" "$(note 0.09 triangle 659)"
cue mention        "$(note 0.06 sine 1319)" "$(rest 0.03)" "$(note 0.08 sine 1319)"
cue like           "$(note 0.06 sine 880)" "$(note 0.1 sine 1319)"
cue unlike         "$(note 0.06 sine 1319)" "$(note 0.1 sine 880)"
cue send_repost    "$(note 0.05 sine 659)" "$(note 0.05 sine 880)" "$(note 0.08 sine 1109)"
cue delete         "$(note 0.18 triangle 600-250)"
cue follow         "$(note 0.06 triangle 587)" "$(note 0.1 triangle 880)"
cue unfollow       "$(note 0.06 triangle 880)" "$(note 0.1 triangle 587)"
cue mute           "$(note 0.14 sine 440-330)"
cue unmute         "$(note 0.14 sine 330-440)"
cue block          "$(note 0.07 triangle 294)" "$(note 0.07 triangle 294)"
cue unblock        "$(note 0.07 triangle 392)" "$(note 0.07 triangle 523)"
cue close          "$(note 0.06 sine 698)" "$(note 0.09 sine 523)"
cue volume_changed "$(note 0.06 sine 1047)"
cue open           "$(note 0.06 sine 523)" "$(note 0.09 sine 698)"
cue ready          "$(note 0.07 sine 523)" "$(note 0.07 sine 659)" "$(note 0.07 sine 784)" "$(note 0.12 sine 1047)"

# New items by kind of timeline.
cue search         "$(note 0.06 triangle 740)" "$(note 0.08 triangle 988)"
cue list           "$(note 0.05 sine 622)" "$(note 0.05 sine 622)" "$(note 0.07 sine 831)"
cue user           "$(note 0.1 sine 698-932)"
cue notification   "$(note 0.07 sine 1568)" "$(note 0.1 sine 1175)"
cue mentions       "$(note 0.06 sine 1397)" "$(note 0.06 sine 1760)" "$(note 0.06 sine 1397)"
cue messages       "$(note 0.08 triangle 784)" "$(rest 0.02)" "$(note 0.08 triangle 1175)"
cue Home           "$(note 0.08 sine 440)" "$(note 0.1 sine 554)"
cue Mentions       "$(note 0.07 sine 1175)" "$(note 0.07 sine 1568)"
cue Conversations  "$(note 0.07 triangle 659)" "$(note 0.07 triangle 784)" "$(note 0.07 triangle 659)"

# The composer and dialogs.
cue max_length     "$(note 0.06 triangle 220 0.3)"
cue send_post      "$(note 0.14 sine 400-1000)"
cue send_reply     "$(note 0.07 sine 587)" "$(note 0.1 sine 784-1047)"
cue send_message   "$(note 0.07 triangle 698)" "$(note 0.1 triangle 698-1047)"
cue send           "$(note 0.12 sine 500-800)"

echo "Wrote $(ls "$out"/*.ogg | wc -l) cues to $out"
