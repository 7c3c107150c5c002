#!/usr/bin/env bash
# Times joining a one-hour fragmented picture track and sound track into one progressive MP4 and
# prints the seconds and the peak memory.
#
# The hour is cheap to make: ten seconds are encoded once, then repeated by the concat demuxer
# with -c copy into fragmented files like the site's (a keyframe every two seconds).
#
# Usage: bench/join_bench.sh   (needs g++, ffmpeg, ffprobe and /usr/bin/time; BENCH_KEEP=1
# keeps the temporary folder; BENCH_SECONDS sets the length, 3600 by default)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_LONG=${BENCH_SECONDS:-3600}
WORK=$(mktemp -d)
if [ "${BENCH_KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; fi
cd "$WORK"

g++ -std=c++20 -O2 -I"$ROOT" "$ROOT"/mp4/mp4_boxes.cpp "$ROOT"/mp4/mp4_track.cpp \
  "$ROOT"/mp4/mp4_join.cpp "$ROOT"/bench/bench_join.cpp -o bench_join

FRAG="-movflags frag_keyframe+empty_moov+default_base_moof"
ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=30 -t 10 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -bf 2 -g 60 -b:v 600k piece.mp4
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 -c:a aac -b:a 128k piece.m4a
for _ in $(seq $((SECONDS_LONG / 10))); do echo "file 'piece.mp4'"; done >picture.txt
for _ in $(seq $((SECONDS_LONG / 10))); do echo "file 'piece.m4a'"; done >sound.txt
ffmpeg -v error -f concat -i picture.txt -c copy $FRAG picture.mp4
ffmpeg -v error -f concat -i sound.txt -c copy $FRAG sound.m4a
echo "sources: picture $(du -m picture.mp4 | cut -f1) MiB, sound $(du -m sound.m4a | cut -f1) MiB"

/usr/bin/time -v ./bench_join picture.mp4 sound.m4a joined.mp4 2>time.txt
seconds=$(grep 'Elapsed (wall clock)' time.txt | awk '{print $NF}')
peak_kib=$(grep 'Maximum resident set size' time.txt | awk '{print $NF}')
echo "join: ${seconds} (m:ss), peak RSS $((peak_kib / 1024)) MiB"
ffprobe -v error -show_entries stream=codec_name,duration -of csv=p=0 joined.mp4
