#!/usr/bin/python3
"""Whole-program tests: a playlist's next player call is made while the video before it
downloads, and what is asked ahead changes nothing the user sees.

Usage: playlist_ahead_test.py PATH_TO_INDIR [unittest options]  (see site_e2e_test.py)
"""

import os
import statistics
import sys

import site_e2e_test as e2e

PLAYER_DELAY = 0.4  # seconds the site takes to answer a player call
# bytes/s per media connection: the best picture of a video (about 130 kB of 1080p60, joined
# with its sound) then takes about three times as long to arrive as a player call.
PACE = 100_000


def first_byte(records):
    return min(r["first_byte_t"] for r in records if "first_byte_t" in r)


def last_byte(records):
    return max(r["last_byte_t"] for r in records if "last_byte_t" in r)


class AskingAhead(e2e.SiteTest):
    def playlist(self, prefix, videos):
        pid = f"PLemu{prefix}".ljust(19, "0")
        self.load({"videos": videos, "player_delay": PLAYER_DELAY, "ranged_pace": PACE,
                   "playlists": [{"id": pid, "title": "Önden Giden",
                                  "entries": [v["id"] for v in videos]}]})
        return e2e.playlist_address(pid)

    def test_next_call_runs_while_a_video_downloads_and_never_two_ahead(self):
        videos = [e2e.video(e2e.video_id("ahead", n), f"Önden {n}", 1_500_000 + n)
                  for n in range(1, 5)]
        address = self.playlist("Ahead", videos)
        folder = self.make_folder("onden")
        run = self.run_indir(address, folder, timeout=60)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Önden Giden"]
                           + sum((e2e.video_lines(v["title"], "1080p60") for v in videos), []))
        for v in videos:
            self.assert_best(folder, v)
        calls = {v["id"]: run.player_calls(v["id"]) for v in videos}
        media = {v["id"]: [r for r in run.media(2) if r.get("video") == v["id"]] for v in videos}
        ids = [v["id"] for v in videos]
        for k, (this, after) in enumerate(zip(ids, ids[1:])):
            self.assertEqual(len(calls[after]), 1, f"player calls for video {k + 2}")
            # Answered before the video before it was done: asked ahead.
            self.assertLess(calls[after][0]["end_t"], last_byte(media[this]), f"video {k + 2}")
            self.assertGreaterEqual(calls[after][0]["t"], calls[this][-1]["end_t"])
        for k in range(len(ids) - 2):
            # Never two videos ahead: video k+2 is asked only once video k is saved.
            self.assertGreaterEqual(calls[ids[k + 2]][0]["t"], last_byte(media[ids[k]]))
        spans = sorted((r["t"], r["end_t"]) for r in run.player_calls())
        for start, _ in spans:
            in_flight = sum(1 for s, e in spans if s <= start < e)
            self.assertLessEqual(in_flight, 2, f"player calls in flight at {start}")
        gaps = [first_byte(media[b]) - last_byte(media[a]) for a, b in zip(ids, ids[1:])]
        self.assertLess(statistics.median(gaps), PLAYER_DELAY,
                        f"idle between videos: {gaps}")

    def test_failed_video_stops_the_list_before_the_one_asked_ahead(self):
        videos = [e2e.video(e2e.video_id("stops", n), f"Durak {n}", 1_000_000 + n)
                  for n in range(1, 4)]
        address = self.playlist("Stops", videos)
        folder = self.make_folder("durak")
        # A folder under the second video's final name: its bytes arrive, its rename fails.
        os.makedirs(os.path.join(self.cwd, folder, e2e.file_name(videos[1])))
        run = self.run_indir(address, folder, timeout=60)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Önden Giden"]
                           + e2e.video_lines(videos[0]["title"], "1080p60")
                           + e2e.video_lines(videos[1]["title"], "1080p60")[:3]
                           + e2e.failure_lines(".*yerine konamadı.*"))
        third = videos[2]["id"]
        self.assertTrue([r for r in run.media(2) if r.get("video") == videos[1]["id"]])
        self.assertLessEqual(len(run.player_calls(third)), 1)
        self.assertEqual([r for r in run.media() if r.get("video") == third], [])
        saved = os.listdir(os.path.join(self.cwd, folder))
        self.assertEqual([n for n in saved if third in n], [], "the third video was saved")


if __name__ == "__main__":
    sys.exit(e2e.main())
