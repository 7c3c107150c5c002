#!/usr/bin/python3
"""Times a playlist against the emulated site, for two builds of the program side by side: how
long the media stays idle between one video's last byte and the next one's first.

    bench/playlist_bench.py RESULTS_JSON NAME=PATH_TO_INDIR [NAME=PATH_TO_INDIR ...]

Runs inside the private network namespace of the whole-program tests
(tests/program/site_e2e_test.py: its own CA and hosts file, the emulated site on 127.0.0.1:443).
The site answers every player call after PLAYER_DELAY seconds, as the live site roughly does, and
paces each media connection, so that one video takes about a second to download. Each build
downloads the same playlist RUNS times, the builds taking turns. From the site's request log:
every gap between one video's last media byte sent and the next one's first, the whole run's
time and the player calls per video. Writes them to RESULTS_JSON (bench/report.py --playlist
reads it).
Settings (environment): BENCH_PLAYLIST_RUNS (3), BENCH_PLAYLIST_VIDEOS (12),
BENCH_PLAYLIST_MIB (4), BENCH_PLAYLIST_PACE (bytes/s per connection, 1048576).
"""

import json
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "program"))
import site_e2e_test as e2e  # noqa: E402

PLAYER_DELAY = 0.3
RUNS = int(os.environ.get("BENCH_PLAYLIST_RUNS", "3"))
VIDEOS = int(os.environ.get("BENCH_PLAYLIST_VIDEOS", "12"))
VIDEO_BYTES = int(os.environ.get("BENCH_PLAYLIST_MIB", "4")) * 1024 * 1024
PACE = int(os.environ.get("BENCH_PLAYLIST_PACE", str(1024 * 1024)))
PLAYLIST = "PLemuBench000000001"


class Bench(e2e.SiteTest):
    """A test case only for its helpers: a box to run in, the scenario, the run and its checks."""

    def runTest(self):
        pass


def scenario():
    videos = [e2e.video(e2e.video_id("bench", n), f"Ölçüm {n:02d}", VIDEO_BYTES + n)
              for n in range(1, VIDEOS + 1)]
    return videos, {"videos": videos, "player_delay": PLAYER_DELAY, "ranged_pace": PACE,
                    "playlists": [{"id": PLAYLIST, "title": "Ölçüm Listesi",
                                   "entries": [v["id"] for v in videos]}]}


def measure(bench, binary, videos):
    """One run of `binary` over the playlist: (gaps in seconds, total seconds, player calls)."""
    e2e.INDIR = binary
    bench.make_box()
    bench.load(scenario()[1])
    folder = bench.make_folder("liste")
    began = time.monotonic()
    run = bench.run_indir(e2e.playlist_address(PLAYLIST), folder, timeout=300)
    total = time.monotonic() - began
    bench.assert_files(folder, videos)
    shutil.rmtree(bench.box, ignore_errors=True)
    spans = []
    for v in videos:
        media = [r for r in run.media(2) if r.get("video") == v["id"] and "first_byte_t" in r]
        spans.append((min(r["first_byte_t"] for r in media),
                      max(r["last_byte_t"] for r in media)))
    gaps = [after[0] - before[1] for before, after in zip(spans, spans[1:])]
    return gaps, total, len(run.player_calls())


def main():
    args = sys.argv[1:]
    if len(args) < 2 or "=" not in args[1]:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get(e2e.IN_NAMESPACE):
        return e2e.reexec_in_namespace([os.path.abspath(a) if i == 0 else a
                                        for i, a in enumerate(args)])
    builds = [a.split("=", 1) for a in args[1:]]
    e2e.WORLD = e2e.World()
    try:
        videos, _ = scenario()
        bench = Bench()
        found = {name: {"gaps": [], "totals": [], "player_calls": []} for name, _ in builds}
        for i in range(RUNS):
            for name, binary in builds:
                gaps, total, calls = measure(bench, os.path.abspath(binary), videos)
                found[name]["gaps"] += gaps
                found[name]["totals"].append(total)
                found[name]["player_calls"].append(calls)
                print(f"{name} run {i + 1}: total {total:.2f} s, median gap "
                      f"{statistics.median(gaps) * 1000:.0f} ms, worst {max(gaps) * 1000:.0f} ms, "
                      f"{calls} player calls", flush=True)
        with open(args[0], "w", encoding="utf-8") as out:
            json.dump({"videos": VIDEOS, "video_bytes": VIDEO_BYTES, "pace": PACE,
                       "player_delay": PLAYER_DELAY, "runs": RUNS, "order": [n for n, _ in builds],
                       "builds": found}, out, indent=1)
    finally:
        e2e.WORLD.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
