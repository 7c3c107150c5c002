#!/usr/bin/env bash
# Times the program's own media download (build-bench/indir_bench_fetch) against curl and aria2c
# on two loopback HTTPS servers, and the join of a downloaded picture/sound pair as long as a
# one-hour video (build-bench/indir_bench_join), then prints the ratios, rewrites the generated
# part of BENCHMARKS.md and draws bench/results.png.
#
#   plain      static files with byte ranges, as fast as the machine goes;
#   site-like  paced like the video site: an un-ranged answer crawls at 64 KiB/s from its first
#              byte, each ranged answer runs at 16 MiB/s (the speed one connection gets there).
#
# The pair (1080p60, made by bench/join_bench.sh, kept in build-bench/join-sources) is fetched from
# the site-like server both streams at once, as the program fetches it, then joined, side by side
# with `cp` of the same two files on the same disk and with the join copying through its buffer
# (as before the system copied the samples); a ten-minute pair is joined too, to show that the
# join's memory grows with the samples and not with the bytes.
#
# Last, a playlist from the emulated site of the whole-program tests (bench/playlist_bench.py, in
# their private network namespace, so as root or with user namespaces): the program as it was
# before playlists asked ahead (commit 50a614c), built from a git worktree of it at the start, and
# this tree's, side by side; the idle gaps between videos go to their own part of BENCHMARKS.md.
#
# Usage: bench/run.sh            (Debian/Ubuntu; installs what is missing with apt-get, takes
#                                 10-25 minutes, and 3 more for the playlist)
#        bench/run.sh playlist   (only the playlist, and only its part of BENCHMARKS.md)
#        bench/run.sh join       (only the pair's download and its join, about 8 minutes; the
#                                 other figures are kept from the last whole run)
# Settings (environment): BENCH_PLAIN_PORT, BENCH_SITE_PORT (28443, 28444), BENCH_CONNECTIONS (4),
# BENCH_PLAIN_RUNS (10), BENCH_SITE_RUNS (3), BENCH_PAIR_RUNS (3), BENCH_JOIN_RUNS (5),
# BENCH_KEEP=1 keeps the temporary folder, BENCH_BEFORE_REF (50a614c) the build compared with in the
# playlist; bench/playlist_bench.py names its own.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
RESULTS=$BUILD/bench-results
HARNESS=$BUILD/indir_bench_fetch
JOINER=$BUILD/indir_bench_join
JOIN_BENCH=$ROOT/bench/join_bench.sh
PLAIN_PORT=${BENCH_PLAIN_PORT:-28443}
SITE_PORT=${BENCH_SITE_PORT:-28444}
CONNECTIONS=${BENCH_CONNECTIONS:-4}
PLAIN_RUNS=${BENCH_PLAIN_RUNS:-10}
SITE_RUNS=${BENCH_SITE_RUNS:-3}
PAIR_RUNS=${BENCH_PAIR_RUNS:-3}
JOIN_RUNS=${BENCH_JOIN_RUNS:-5}
# The pair's lengths in seconds: a one-hour video, and a short one to compare the join's memory.
LONG_SECONDS=3600 SHORT_SECONDS=600
# The site-like pacing; the byte figures must match the nginx sizes (k = 1024, m = 1024 * 1024).
UNRANGED_RATE=64k UNRANGED_BYTES_PER_S=65536
RANGED_RATE=16m RANGED_BYTES_PER_S=16777216
CURL_SITE_SECONDS=15  # un-ranged curl would need an hour for 256 MiB: time-boxed, speed reported
MIB=$((1024 * 1024))

# Loopback must never go through a proxy the environment may name.
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# ccache, when there is one, spares the two builds most of their time on a second run.
LAUNCHER=()
! command -v ccache >/dev/null 2>&1 || LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

say() { printf '\n== %s\n' "$*"; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

install_missing() {
  local sudo="" missing=() tool_package tool package
  [ "$(id -u)" = 0 ] || sudo=sudo
  for tool_package in hyperfine:hyperfine aria2c:aria2 gnuplot:gnuplot-nox curl:curl \
    openssl:openssl /usr/bin/time:time cmake:cmake ninja:ninja-build g++:g++ \
    pkg-config:pkg-config python3:python3 ffmpeg:ffmpeg ffprobe:ffmpeg; do
    tool=${tool_package%%:*} package=${tool_package#*:}
    command -v "$tool" >/dev/null 2>&1 || missing+=("$package")
  done
  for package in libcurl4-openssl-dev nlohmann-json3-dev libasound2-dev; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
    missing+=(nginx-light)
  fi
  [ ${#missing[@]} -gt 0 ] || return 0
  say "installing: ${missing[*]}"
  $sudo apt-get update -qq
  if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; then
    # Some releases ship only the full nginx package.
    missing=("${missing[@]/nginx-light/nginx}")
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# build_before: the program of BENCH_BEFORE_REF, from a git worktree of it, as $BEFORE.
build_before() {
  local ref=${BENCH_BEFORE_REF:-50a614c} src=$BUILD/before-src
  say "building $ref's program (Release) into $BUILD/before"
  git -C "$ROOT" worktree remove --force "$src" 2>/dev/null || rm -rf "$src"
  git -C "$ROOT" worktree add --detach "$src" "$ref" >/dev/null
  cmake -S "$src" -B "$BUILD/before" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "${LAUNCHER[@]}" >/dev/null
  ninja -C "$BUILD/before" -j2 indir
  git -C "$ROOT" worktree remove --force "$src"
  BEFORE=$BUILD/before/indir
}

time_playlist() {
  say "playlist from the emulated site: ${BENCH_BEFORE_REF:-50a614c} against this tree"
  python3 "$ROOT/bench/playlist_bench.py" "$RESULTS/playlist.json" "before=$BEFORE" \
    "after=$BUILD/indir"
  python3 "$ROOT/bench/report.py" --results "$RESULTS" --markdown "$ROOT/BENCHMARKS.md" --playlist
}

build() {
  say "building (Release, INDIR_BENCH=ON) into $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINDIR_BENCH=ON \
    -DBUILD_TESTING=OFF "${LAUNCHER[@]}" >/dev/null
  ninja -C "$BUILD" -j2
}

make_certificates() {
  local dir=$WORK/tls
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=indir bench CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
      -subj "/CN=localhost" 2>/dev/null
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
      >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem 2>/dev/null
  )
  CA=$dir/ca.pem
}

make_files() {
  mkdir -p "$WORK/files" "$WORK/out"
  head -c $((1 * MIB)) /dev/urandom >"$WORK/files/1m.bin"
  head -c $((256 * MIB)) /dev/urandom >"$WORK/files/256m.bin"
  head -c $((1024 * MIB)) /dev/urandom >"$WORK/files/1g.bin"
  (cd "$WORK/files" && sha256sum ./*.bin >SHA256SUMS)
}

# make_pairs: the cached one-hour and ten-minute pairs; the hour is served as pair-picture.mp4 and
# pair-sound.m4a (linked, so that nothing is copied) and its sizes go to pair.txt for the report.
make_pairs() {
  LONG_SOURCES=$("$JOIN_BENCH" sources "$LONG_SECONDS")
  SHORT_SOURCES=$("$JOIN_BENCH" sources "$SHORT_SECONDS")
  ln -s "$LONG_SOURCES/picture.mp4" "$WORK/files/pair-picture.mp4"
  ln -s "$LONG_SOURCES/sound.m4a" "$WORK/files/pair-sound.m4a"
  (cd "$WORK/files" && sha256sum ./pair-* >>SHA256SUMS)
  local size="stat -L -c %s"
  printf '%s\n' "long_seconds=$LONG_SECONDS" "short_seconds=$SHORT_SECONDS" \
    "long_picture_bytes=$($size "$LONG_SOURCES/picture.mp4")" \
    "long_sound_bytes=$($size "$LONG_SOURCES/sound.m4a")" \
    "short_picture_bytes=$($size "$SHORT_SOURCES/picture.mp4")" \
    "short_sound_bytes=$($size "$SHORT_SOURCES/sound.m4a")" >"$RESULTS/pair.txt"
}

start_nginx() {
  local dir=$WORK/nginx user_line=""
  mkdir -p "$dir/temp"
  # Started by root the workers would become "nobody" and could not read the temporary folder.
  [ "$(id -u)" != 0 ] || user_line="user $(id -un) $(id -gn);"
  cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  log_format timed '\$server_port "\$request" "\$http_range" \$status \$body_bytes_sent'
                   ' \$request_time';
  access_log $dir/access.log timed;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  ssl_certificate $WORK/tls/server.pem;
  ssl_certificate_key $WORK/tls/server.key;
  ssl_protocols TLSv1.2 TLSv1.3;
  keepalive_requests 10000;
  root $WORK/files;

  server {
    listen 127.0.0.1:$PLAIN_PORT ssl;
    server_name plain;
  }

  # Un-ranged answers crawl, ranged ones get one connection's speed, both from the first byte.
  map \$http_range \$site_rate { "" $UNRANGED_RATE; default $RANGED_RATE; }
  server {
    listen 127.0.0.1:$SITE_PORT ssl;
    server_name site-like;
    limit_rate \$site_rate;
    limit_rate_after 0;
  }
}
EOF
  nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" ||
    die "nginx did not start (ports $PLAIN_PORT/$SITE_PORT taken? see BENCH_PLAIN_PORT)"
  NGINX_PID=$(cat "$dir/nginx.pid")
  PLAIN=https://127.0.0.1:$PLAIN_PORT
  SITE=https://127.0.0.1:$SITE_PORT
}

cleanup() {
  [ -z "${NGINX_PID:-}" ] || kill "$NGINX_PID" 2>/dev/null || true
  if [ -n "${WORK:-}" ]; then
    if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
  fi
}

# verify NAME FILE EXPECTED_NAME: the download must equal the served file.
verify() {
  local want got
  want=$(awk -v f="./$3" '$2 == f { print $1 }' "$WORK/files/SHA256SUMS")
  got=$(sha256sum "$2" | cut -d' ' -f1)
  [ "$want" = "$got" ] || die "$1 downloaded $3 wrongly (sha256 $got, expected $want)"
  echo "$1: $3 checksum ok"
}

# within VALUE EXPECTED [OVER]: true when VALUE is no more than 15% under EXPECTED and no more
# than OVER (default 15%) over it.
within() {
  awk -v v="$1" -v e="$2" -v o="${3:-0.15}" 'BEGIN { exit !(v >= 0.85 * e && v <= (1 + o) * e) }'
}

check_servers() {
  say "checking the servers"
  local head
  head=$(curl -sS --cacert "$CA" -r 0-0 -o /dev/null -D - "$PLAIN/1g.bin" | tr -d '\r')
  grep -q "^HTTP/1.1 206" <<<"$head" &&
    grep -qi "^content-range: bytes 0-0/$((1024 * MIB))$" <<<"$head" ||
    die "plain server does not answer ranges: $head"
  local ranged unranged rc=0
  ranged=$(curl -sS --cacert "$CA" -r 0-$((64 * MIB - 1)) -o /dev/null -w '%{speed_download}' \
    "$SITE/256m.bin")
  # The un-ranged crawl is also curl's site-like figure: it is what `curl -o` gets there.
  unranged=$(curl -s --cacert "$CA" --max-time "$CURL_SITE_SECONDS" -o "$WORK/out/site-curl.bin" \
    -w '%{speed_download}' "$SITE/256m.bin") || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 28 ] || die "un-ranged curl on the site-like server failed ($rc)"
  printf 'site-like pacing: ranged %.2f MiB/s (want %s), un-ranged %.1f KiB/s (want %s)\n' \
    "$(awk -v b="$ranged" 'BEGIN { print b / 1048576 }')" "$RANGED_RATE" \
    "$(awk -v b="$unranged" 'BEGIN { print b / 1024 }')" "$UNRANGED_RATE"
  # nginx's pacing lets a ranged answer run a little fast; the report's ceiling uses the faster.
  within "$ranged" "$RANGED_BYTES_PER_S" 0.3 || die "ranged answers are not paced to $RANGED_RATE"
  within "$unranged" "$UNRANGED_BYTES_PER_S" ||
    die "un-ranged answers are not paced to $UNRANGED_RATE"
  echo "$unranged" >"$RESULTS/curl_site_bytes_per_s.txt"
  echo "$ranged" >"$RESULTS/ranged_bytes_per_s.txt"
}

# timed NAME RUNS OUTPUT COMMAND...: /usr/bin/time -v of each run into $RESULTS/time_NAME_i.txt,
# each run writing OUTPUT afresh (overwriting a large file costs time of its own).
timed() {
  local name=$1 runs=$2 output=$3 i
  shift 3
  for ((i = 1; i <= runs; i++)); do
    rm -f "$output"
    /usr/bin/time -v -o "$RESULTS/time_${name}_$i.txt" "$@" || return 1
  done
}

indir_cmd() { echo "$HARNESS $1 $2 $CA $CONNECTIONS"; }

measure_memory_and_cpu() {
  say "peak memory and CPU time (/usr/bin/time -v, 3 runs each)"
  local curl_out=$WORK/out/plain-curl.bin small=$WORK/out/plain-indir-1m.bin
  local large=$WORK/out/plain-indir.bin
  timed curl_1g 3 "$curl_out" curl -s -o "$curl_out" --cacert "$CA" "$PLAIN/1g.bin"
  verify curl "$curl_out" 1g.bin
  rm -f "$curl_out"
  [ "$INDIR" = present ] || return 0
  # The first download doubles as a smoke test: a harness that fails is reported, not timed.
  if ! timed indir_1m 3 "$small" $(indir_cmd "$PLAIN/1m.bin" "$small"); then
    INDIR=failed
    echo "indir_bench_fetch failed; it is left out of the timings" >&2
    return 0
  fi
  verify indir "$small" 1m.bin
  timed indir_1g 3 "$large" $(indir_cmd "$PLAIN/1g.bin" "$large")
  verify indir "$large" 1g.bin
  rm -f "$small" "$large"
}

# bench NAME RUNS [COMMAND_NAME OUTPUT COMMAND]...: hyperfine over the commands side by side into
# $RESULTS/NAME.json; before each run the command's own OUTPUT is removed, so every run downloads
# everything and the last run's file is left to check. With SETTLE=1 the disk is also made to
# write out what earlier runs left in memory, so that no run is slowed by the writes of another.
bench() {
  local name=$1 runs=$2 options=() settle=""
  [ "${SETTLE:-0}" != 1 ] || settle=" && sync"
  shift 2
  while [ $# -gt 0 ]; do
    options+=(--prepare "rm -f $2$settle" -n "$1" "$3")
    shift 3
  done
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$RESULTS/$name.json" \
    "${options[@]}"
}

time_plain() {
  say "plain, 1 GiB: indir against curl (hyperfine, $PLAIN_RUNS runs)"
  local curl_out=$WORK/out/plain-curl.bin indir_out=$WORK/out/plain-indir.bin
  local commands=(curl "$curl_out" "curl -s -o $curl_out --cacert $CA $PLAIN/1g.bin")
  [ "$INDIR" != present ] ||
    commands+=(indir "$indir_out" "$(indir_cmd "$PLAIN/1g.bin" "$indir_out")")
  bench plain "$PLAIN_RUNS" "${commands[@]}"
  rm -f "$curl_out" "$indir_out"
}

time_site() {
  say "site-like, 256 MiB: indir against aria2c (hyperfine, $SITE_RUNS runs)"
  local aria_out=$WORK/out/site-aria2c.bin indir_out=$WORK/out/site-indir.bin
  local aria="aria2c -q -x$CONNECTIONS -s$CONNECTIONS -k1M --ca-certificate=$CA"
  aria+=" --allow-overwrite=true --auto-file-renaming=false --file-allocation=none"
  aria+=" -d $WORK/out -o $(basename "$aria_out") $SITE/256m.bin"
  local commands=(aria2c "$aria_out" "$aria")
  [ "$INDIR" != present ] ||
    commands+=(indir "$indir_out" "$(indir_cmd "$SITE/256m.bin" "$indir_out")")
  bench site "$SITE_RUNS" "${commands[@]}"
  verify aria2c "$aria_out" 256m.bin
  [ "$INDIR" != present ] || verify indir "$indir_out" 256m.bin
}

# time_pair: the one-hour pair from the site-like server, both streams at once over the same
# connections. Leaves JOIN_PICTURE and JOIN_SOUND naming what the join is timed on: the
# downloaded pair, or the sources when the download harness is missing.
time_pair() {
  JOIN_PICTURE=$LONG_SOURCES/picture.mp4 JOIN_SOUND=$LONG_SOURCES/sound.m4a
  [ "$INDIR" = present ] || return 0
  say "site-like, 1 h picture + sound at once: indir (hyperfine, $PAIR_RUNS runs)"
  local picture=$WORK/out/pair-picture.mp4 sound=$WORK/out/pair-sound.m4a
  local streams="$SITE/pair-picture.mp4 $picture $SITE/pair-sound.m4a $sound"
  bench pair "$PAIR_RUNS" indir "$picture $sound" "$HARNESS $streams $CA $CONNECTIONS"
  verify indir "$picture" pair-picture.mp4
  verify indir "$sound" pair-sound.m4a
  JOIN_PICTURE=$picture JOIN_SOUND=$sound
}

# time_join: hyperfine over the join of the one-hour pair beside cp of its two files and the join
# through its buffer, then /usr/bin/time -v of the joins of the ten-minute and the one-hour pair,
# each joined file checked with ffprobe.
time_join() {
  say "join, 1 h pair: indir_bench_join against cp (hyperfine, $JOIN_RUNS runs)"
  local long=$WORK/out/joined-long.mp4 short=$WORK/out/joined-short.mp4
  local buffered=$WORK/out/joined-buffered.mp4
  local copies="$WORK/out/copy-picture.mp4 $WORK/out/copy-sound.m4a"
  # Gigabytes are written per run: unsettled, each command would pay for the one before it.
  SETTLE=1 bench join "$JOIN_RUNS" cp "$copies" \
    "cp $JOIN_PICTURE $WORK/out/copy-picture.mp4 && cp $JOIN_SOUND $WORK/out/copy-sound.m4a" \
    indir "$long" "$JOINER $JOIN_PICTURE $JOIN_SOUND $long" \
    indir-buffered "$buffered" "$JOINER --buffered $JOIN_PICTURE $JOIN_SOUND $buffered"
  cmp "$long" "$buffered" || die "the join through the buffer differs from the copied one"
  rm -f $copies "$buffered"
  say "join: peak memory, 10 min and 1 h pairs (/usr/bin/time -v, 3 runs each)"
  timed join_short 3 "$short" "$JOINER" "$SHORT_SOURCES/picture.mp4" \
    "$SHORT_SOURCES/sound.m4a" "$short"
  timed join_long 3 "$long" "$JOINER" "$JOIN_PICTURE" "$JOIN_SOUND" "$long"
  "$JOIN_BENCH" check "$short" "$SHORT_SECONDS" >"$RESULTS/join_check_short.txt"
  "$JOIN_BENCH" check "$long" "$LONG_SECONDS" >"$RESULTS/join_check_long.txt"
  echo "joined files: h264 + aac of $SHORT_SECONDS s and $LONG_SECONDS s, moov before mdat: ok"
  rm -f "$short" "$long"
}

# join_only: the pair's download and its join again, the rest of the results kept from the last
# whole run.
join_only() {
  [ -f "$RESULTS/indir_status.txt" ] || die "bench/run.sh join needs the results of a whole run"
  INDIR=$(cat "$RESULTS/indir_status.txt")
  WORK=$(mktemp -d /tmp/indir-bench.XXXXXX)
  trap cleanup EXIT
  say "certificates, the pairs and nginx in $WORK"
  make_certificates
  mkdir -p "$WORK/files" "$WORK/out"
  make_pairs
  start_nginx
  time_pair
  time_join
  report
}

report() {
  say "results"
  python3 "$ROOT/bench/report.py" --results "$RESULTS" --markdown "$ROOT/BENCHMARKS.md" \
    --connections "$CONNECTIONS" --ranged-bytes-per-s "$RANGED_BYTES_PER_S" \
    --curl-site-seconds "$CURL_SITE_SECONDS"
  gnuplot -e "results='$RESULTS'" -e "output='$ROOT/bench/results.png'" -e "indir='$INDIR'" \
    "$ROOT/bench/chart.gp"
}

main() {
  install_missing
  build
  if [ "${1:-}" = join ]; then
    join_only
    return
  fi
  build_before
  if [ "${1:-}" = playlist ]; then
    mkdir -p "$RESULTS"
    time_playlist
    return
  fi
  rm -rf "$RESULTS"
  mkdir -p "$RESULTS"
  INDIR=absent
  [ -x "$HARNESS" ] && INDIR=present
  [ "$INDIR" = present ] || echo "indir_bench_fetch was not built:" \
    "timing curl and aria2c only"

  WORK=$(mktemp -d /tmp/indir-bench.XXXXXX)
  trap cleanup EXIT
  say "certificates, test files (1 MiB, 256 MiB, 1 GiB, a 1 h pair) and nginx in $WORK"
  make_certificates
  make_files
  make_pairs
  start_nginx
  check_servers
  measure_memory_and_cpu
  time_plain
  time_site
  time_pair
  time_join
  echo "$INDIR" >"$RESULTS/indir_status.txt"
  cp "$WORK/nginx/access.log" "$RESULTS/nginx-access.log"

  report
  time_playlist
  echo "wrote BENCHMARKS.md and bench/results.png (raw figures in $RESULTS)"
}

main "$@"
