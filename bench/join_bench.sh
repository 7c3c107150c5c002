#!/usr/bin/env bash
# Makes fragmented picture/sound pairs like the site's, checks joined files, and on its own times
# one join of a one-hour pair. bench/run.sh measures the join for BENCHMARKS.md with the first two.
#
#   bench/join_bench.sh                     joins a BENCH_SECONDS (3600) pair once: seconds, peak
#                                           RSS and the check of the joined file
#   bench/join_bench.sh sources SECONDS     prints the folder of a SECONDS-long pair (picture.mp4,
#                                           sound.m4a), made once, kept in build-bench/join-sources
#   bench/join_bench.sh check FILE SECONDS  prints what ffprobe sees in FILE (key=value) and fails
#                                           unless it is H.264 + AAC of about SECONDS each, moov
#                                           before mdat
#
# A long pair is cheap to make: ten seconds are encoded once, then repeated by the concat demuxer
# with -c copy into fragmented files like the site's (a keyframe every two seconds). The picture
# is 1080p at 60 frames a second and a constant 5 Mbit/s (filler where the test picture needs
# less), the sound AAC at 128 kbit/s: a one-hour pair is as large as the site's, about 2.2 GiB.
# Needs ffmpeg, ffprobe, cmake, ninja and /usr/bin/time; BENCH_KEEP=1 keeps the standalone run's
# folder.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
PIECE_SECONDS=10
PICTURE_ARGS="-f lavfi -i testsrc=size=1920x1080:rate=60 -t $PIECE_SECONDS -pix_fmt yuv420p
  -c:v libx264 -preset veryfast -bf 2 -g 120 -b:v 5M -minrate 5M -maxrate 5M -bufsize 5M
  -x264-params nal-hrd=cbr"
SOUND_ARGS="-f lavfi -i sine=frequency=440:sample_rate=44100 -t $PIECE_SECONDS -c:a aac -b:a 128k"
FRAGMENTED="-movflags frag_keyframe+empty_moov+default_base_moof"
# A joined stream may differ from the asked length by this share (AAC frames overhang each piece).
DURATION_SLACK=0.01

die() { printf 'join_bench: %s\n' "$*" >&2; exit 1; }

# make_sources SECONDS: prints the folder holding picture.mp4 and sound.m4a of SECONDS each. The
# folder is reused while the recipe (ffmpeg's version and every setting) stays the same.
make_sources() {
  local seconds=$1 dir recipe pieces
  [[ "$seconds" =~ ^[1-9][0-9]*$ ]] && ((seconds % PIECE_SECONDS == 0)) ||
    die "the length must be a multiple of $PIECE_SECONDS seconds, not '$seconds'"
  dir=$BUILD/join-sources/${seconds}s
  recipe="$(ffmpeg -version | head -n 1) | $PICTURE_ARGS | $SOUND_ARGS | $FRAGMENTED | $seconds"
  if [ "$(cat "$dir/recipe.txt" 2>/dev/null)" = "$recipe" ]; then
    echo "$dir"
    return 0
  fi
  echo "making a ${seconds} s picture/sound pair in $dir" >&2
  rm -rf "$dir" "$dir.part"
  mkdir -p "$dir.part"
  pieces=$((seconds / PIECE_SECONDS))
  (
    cd "$dir.part"
    ffmpeg -nostdin -v error $PICTURE_ARGS piece.mp4
    ffmpeg -nostdin -v error $SOUND_ARGS piece.m4a
    for _ in $(seq "$pieces"); do echo "file 'piece.mp4'"; done >picture.txt
    for _ in $(seq "$pieces"); do echo "file 'piece.m4a'"; done >sound.txt
    ffmpeg -nostdin -v error -f concat -i picture.txt -c copy $FRAGMENTED picture.mp4
    ffmpeg -nostdin -v error -f concat -i sound.txt -c copy $FRAGMENTED sound.m4a
    rm piece.mp4 piece.m4a picture.txt sound.txt
  )
  echo "$recipe" >"$dir.part/recipe.txt"
  mv "$dir.part" "$dir"
  echo "$dir"
}

# check FILE SECONDS: key=value lines of the joined file's streams and top-level boxes; fails
# unless stream 0 is H.264 and stream 1 AAC (and no more), each about SECONDS long, moov before
# mdat.
check() {
  local file=$1 seconds=$2 probe boxes
  probe=$(ffprobe -v error -show_entries stream=codec_name,duration,nb_frames -of flat "$file" |
    sed -n 's/^streams\.stream\.\([0-9]\)\.\([a-z_]*\)="\{0,1\}\([^"]*\)"\{0,1\}$/\1 \2 \3/p')
  boxes=$(ffprobe -v trace "$file" 2>&1 | sed -n "s/.*type:'\(....\)' parent:'root'.*/\1/p" |
    tr '\n' ' ')
  awk -v seconds="$seconds" -v slack="$DURATION_SLACK" -v boxes="${boxes% }" '
    { value[$1, $2] = $3; if ($1 + 1 > streams) streams = $1 + 1 }
    END {
      name[0] = "picture"; want[0] = "h264"; name[1] = "sound"; want[1] = "aac"
      for (i = 0; i < 2; i++) {
        printf "%s_codec=%s\n%s_seconds=%s\n%s_frames=%s\n", name[i], value[i, "codec_name"],
          name[i], value[i, "duration"], name[i], value[i, "nb_frames"]
        if (value[i, "codec_name"] != want[i]) wrong = wrong " " name[i] " is not " want[i] ";"
        d = value[i, "duration"] - seconds
        if (d < -slack * seconds || d > slack * seconds)
          wrong = wrong " " name[i] " does not last about " seconds " s;"
      }
      printf "streams=%d\nboxes=%s\n", streams, boxes
      if (streams != 2) wrong = wrong " " streams " streams, not 2;"
      if (index(" " boxes " ", " moov ") == 0 || index(boxes, "moov") > index(boxes, "mdat"))
        wrong = wrong " moov does not come before mdat;"
      if (wrong != "") { print "join_bench: wrong joined file:" wrong > "/dev/stderr"; exit 1 }
    }' <<<"$probe"
}

# Standalone: one timed join of a BENCH_SECONDS pair, built and made as bench/run.sh does.
join_once() {
  local seconds=${BENCH_SECONDS:-3600} sources peak_kib
  [ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DINDIR_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
  ninja -C "$BUILD" -j2 indir_bench_join >/dev/null
  sources=$(make_sources "$seconds")
  work=$(mktemp -d)  # global: the trap runs after this function has returned
  if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "keeping $work"; else trap 'rm -rf "$work"' EXIT; fi
  echo "sources: picture $(du -m "$sources/picture.mp4" | cut -f1) MiB," \
    "sound $(du -m "$sources/sound.m4a" | cut -f1) MiB"
  /usr/bin/time -v -o "$work/time.txt" "$BUILD/indir_bench_join" "$sources/picture.mp4" \
    "$sources/sound.m4a" "$work/joined.mp4"
  peak_kib=$(awk '/Maximum resident set size/ { print $NF }' "$work/time.txt")
  echo "join: $(awk '/Elapsed \(wall clock\)/ { print $NF }' "$work/time.txt") (m:ss)," \
    "peak RSS $((peak_kib / 1024)) MiB"
  check "$work/joined.mp4" "$seconds"
  echo "joined file: ok"
}

case "${1:-}" in
  "") join_once ;;
  sources) [ $# = 2 ] || die "usage: join_bench.sh sources SECONDS"; make_sources "$2" ;;
  check) [ $# = 3 ] || die "usage: join_bench.sh check FILE SECONDS"; check "$2" "$3" ;;
  *) die "usage: join_bench.sh [sources SECONDS | check FILE SECONDS]" ;;
esac
