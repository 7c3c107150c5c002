#!/bin/sh
# Builds the three sound cues next to this script from synthesis alone:
#   start.wav  a rising two-note chime, then "Hoş geldin!"
#   exit.wav   a falling two-note chime, then "Hoşça kal!"
#   error.wav  a cartoon "bonk" with a wobbly buzz, then "Hay aksi!"
# Each is 16-bit mono at 22050 Hz and at most one second long.
# Needs: sox, espeak-ng (Debian packages of the same names).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=22050
# -D: no dither, so the same tools give the same files.
fmt="-D -r $rate -c 1 -b 16 -e signed"

# A short plucked note: $1 output, $2 pitch, $3 length in seconds. The pluck
# generator only runs at 44100 Hz and up, so it is made there and resampled.
note() {
  sox -D -r 44100 -c 1 -n "$work/$1" synth "$3" pluck "$2" fade q 0.003 "$3" 0.05 rate $rate
}

# Turkish speech with the silence around it cut off: $1 output, $2 text.
say() {
  espeak-ng -v tr -s 210 -p 65 -w "$work/raw_$1" "$2"
  sox "$work/raw_$1" $fmt "$work/$1" \
    silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
}

# Joins the parts, levels them, and moves the result into place only once it
# is complete and no longer than a second.
finish() {
  out=$1
  shift
  sox "$@" $fmt "$work/$out" norm -3 fade q 0 -0 0.03
  length=$(soxi -D "$work/$out")
  if awk -v s="$length" 'BEGIN { exit !(s > 1.0) }'; then
    echo "$out is $length s long, more than one second" >&2
    exit 1
  fi
  mv "$work/$out" "$here/$out"
  echo "$out: $length s, $(stat -c %s "$here/$out") bytes"
}

note c5.wav C5 0.11
note g5.wav G5 0.16
say welcome.wav "Hoş geldin!"
finish start.wav "$work/c5.wav" "$work/g5.wav" "$work/welcome.wav"

note g5b.wav G5 0.11
note c5b.wav C5 0.16
say bye.wav "Hoşça kal!"
finish exit.wav "$work/g5b.wav" "$work/c5b.wav" "$work/bye.wav"

# The bonk: a sine dropping fast from 500 to 90 Hz; the buzz: a low square
# wave with a quick tremolo, like a game-show wrong answer.
sox $fmt -n "$work/bonk.wav" synth 0.14 sine 500:90 fade q 0 0.14 0.08
sox $fmt -n "$work/buzz.wav" synth 0.16 square 110 tremolo 18 80 fade q 0.01 0.16 0.05 vol 0.3
say oops.wav "Hay aksi!"
finish error.wav "$work/bonk.wav" "$work/buzz.wav" "$work/oops.wav"
