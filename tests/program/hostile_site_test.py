#!/usr/bin/python3
"""Whole-program tests: a hostile or broken site does not crash the program, exhaust its memory,
spoof the terminal or inject headers.

Usage: hostile_site_test.py PATH_TO_INDIR [unittest options, e.g. -v -k deep]
(it runs in the namespace and against the emulated site of site_e2e_test.py).
"""

import os
import re
import sys

import site_e2e_test as e2e
from site_e2e_test import failure_lines, playlist_address, video, video_id, video_lines, watch

# The whole program's peak memory while it reads the heaviest answer the site may send.
MAX_RSS_BYTES = 64 * 1024 * 1024
JSON_CAP = 8 * 1024 * 1024


def sanitized(program):
    """Whether `program` was built with the address sanitizer."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


class HostileSite(e2e.SiteTest):
    def load_classic(self, **scenario):
        self.load({"site": "classic", **scenario})

    def run_measured(self, address, folder):
        """run_indir under /usr/bin/time: the Run and the program's peak memory in bytes."""
        if not os.access("/usr/bin/time", os.X_OK):
            # A fault, not a skip: ctest would count the script as passed all the same.
            self.fail("/usr/bin/time measures the program's memory and is missing: install "
                      "Debian's time package (make test does)")
        peak_file = f"{self.box}.peak"
        wrapper = f"{self.box}.timed"
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nexec /usr/bin/time -f %M -o "{peak_file}" "{e2e.INDIR}" "$@"\n')
        os.chmod(wrapper, 0o755)
        program, e2e.INDIR = e2e.INDIR, wrapper
        try:
            run = self.run_indir(address, folder)
        finally:
            e2e.INDIR = program
        with open(peak_file) as f:
            return run, int(f.read().split()[-1]) * 1024

    def test_deep_page_fails_and_the_program_goes_on(self):
        pid = "PLemuDeep0000000001"
        self.load_classic(playlists=[{"id": pid, "title": "Derin", "entries": [],
                                      "deep": 20_000}])
        run = self.run_indir(playlist_address(pid), self.make_folder("derin"))
        self.assert_output(run, failure_lines("sitenin cevabı okunamayacak kadar iç içe"))

    def test_title_with_escapes_prints_clean_and_names_a_clean_file(self):
        title = "Kötü\x1b[31m Renk\r\nHata oluştu: sahte\u202egnp.\u200bmp4\x00son\x9b"
        v = video(video_id("esc", 1), title, 3000)
        self.load_classic(videos=[v])
        folder = self.make_folder("temiz")
        run = self.run_indir(watch(v), folder)
        shown = "Kötü [31m Renk  Hata oluştu: sahtegnp.mp4 son "
        self.assert_output(run, video_lines(shown))
        self.assertFalse(set("\x1b\r\x00\x9b\u202e\u200b") & set(run.stdout), repr(run.stdout))
        name = f"Kötü_[31m Renk__Hata oluştu_ sahtegnp.mp4_son_ [{v['id']}].mp4"
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [name])
        with open(os.path.join(self.cwd, folder, name), "rb") as f:
            self.assertTrue(f.read() == e2e.content(v))

    def test_endless_playlist_is_cut_after_its_videos(self):
        videos = [video(video_id("endless", n), f"Gerçek {n}", 2500 + n) for n in (1, 2)]
        pid = "PLemuEndless0000001"
        self.load_classic(videos=videos, playlists=[{
            "id": pid, "title": "Bitmeyen", "entries": [v["id"] for v in videos],
            "stated_count": 2, "page_size": 10, "endless": True}])
        folder = self.make_folder("bitmeyen")
        run = self.run_indir(playlist_address(pid), folder, timeout=120)
        # Two stated, followed to 50 past them: 52 videos, then the list is cut.
        titles = [v["title"] for v in videos] + [f"Sonsuz {n}" for n in range(2, 52)]
        self.assert_output(run, ["Oynatma Listesi Başlığı: Bitmeyen"]
                           + sum((video_lines(t) for t in titles), [])
                           + ["Uyarı: listede 2 video olduğu yazıyor ama sayfaları bitmek "
                              "bilmiyor; ilk 52 video alındı, gerisi bırakıldı."])
        self.assertEqual(len(os.listdir(os.path.join(self.cwd, folder))), 52)
        self.assertEqual(len([r for r in run.records if r["path"] == "/youtubei/v1/browse"]), 6)

    def test_answers_over_the_cap_are_fetched_once_within_bounded_memory(self):
        # Past the cap the answer is cut off unread; just under it, it holds far more values
        # than any real answer, which the parse refuses before it takes much memory.
        cases = [(JSON_CAP + 1024 * 1024, "sitenin cevabı 8 MiB sınırını aştı, okunmadı"),
                 (JSON_CAP - 512 * 1024, "sitenin cevabı okunamayacak kadar büyük")]
        for n, (padding, failure) in enumerate(cases):
            with self.subTest(padding=padding):
                v = video(video_id("huge", n), "Dev", 3000, player_padding=padding)
                self.load_classic(videos=[v])
                folder = self.make_folder(f"dev{n}")
                run, peak = self.run_measured(watch(v), folder)
                self.assert_output(run, failure_lines(re.escape(failure)))
                self.assertEqual(len(run.player_calls()), 1)
                self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [])
                if not sanitized(e2e.INDIR):  # a sanitizer's own bookkeeping takes more
                    self.assertLess(peak, MAX_RSS_BYTES, "peak memory of the program")

    def test_entries_with_bad_ids_are_skipped(self):
        good = [video(video_id("goodid", n), f"İyi {n}", 2000 + n) for n in (1, 2)]
        bad = ["abc\x00].mp4xx", "../../etc/x", "kısa", "a" * 12, "aaaa aaaaaa"]
        pid = "PLemuBadIds00000001"
        self.load_classic(videos=good, playlists=[{
            "id": pid, "title": "Kötü Kimlikler", "entries": [good[0]["id"], *bad, good[1]["id"]],
            "stated_count": 2}])
        folder = self.make_folder("kimlik")
        run = self.run_indir(playlist_address(pid), folder)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Kötü Kimlikler"]
                           + sum((video_lines(v["title"]) for v in good), []))
        self.assert_files(folder, good)
        self.assertEqual([r.get("videoId") for r in run.player_calls()],
                         [v["id"] for v in good])

    def test_visitor_identity_with_line_breaks_is_not_sent_back(self):
        v = video(video_id("visitor", 1), "Ziyaretçi", 3000)
        self.load_classic(videos=[v], visitor_data="Cgt\r\nX-Injected: 1")
        folder = self.make_folder("ziyaretci")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"]))
        self.assert_files(folder, [v])
        for r in run.records:
            self.assertNotIn("x-goog-visitor-id", r["headers"])
            self.assertNotIn("visitorData", r)


if __name__ == "__main__":
    sys.exit(e2e.main())
