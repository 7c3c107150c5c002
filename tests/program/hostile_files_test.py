#!/usr/bin/env python3
"""Whole-program tests of indir against a hostile disk: links where its files go, a second copy
of the program on the same video, a full disk. Run as site_e2e_test.py is:
    hostile_files_test.py path/to/indir [-v] [-k name]"""

import os
import re
import subprocess
import sys
import time

import site_e2e_test as e2e
from site_e2e_test import file_name, video, video_id, video_lines, watch

BUSY = "bu video şu an başka bir indir tarafından indiriliyor"


def started_lines(title, label="360p"):
    """What the program says before it fetches a byte (of itag 18, unless told)."""
    return video_lines(title, label)[:3]


class HostileFiles(e2e.SiteTest):
    """Mostly on itag 18 (VISIONOS refused): a single file whose size the scenario chooses."""

    def outside(self, content):
        """A file beside the working folder's box that no download may touch."""
        path = os.path.join(self.box, "outside.bin")
        with open(path, "wb") as f:
            f.write(content)
        return path

    def assert_untouched(self, path, content):
        with open(path, "rb") as f:
            self.assertTrue(f.read() == content, f"{path} was written through a link")

    def test_linked_part_pointing_outside_is_refused(self):
        v = video(video_id("link", 1), "Bağlantılı", 300_000)
        self.load({"videos": [v], **e2e.VISIONOS_REFUSED})
        folder = self.make_folder("linkli")
        outside = self.outside(b"not the video")
        part = os.path.join(self.cwd, folder, file_name(v) + ".part")
        os.symlink(outside, part)
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, started_lines(v["title"])
                           + e2e.failure_lines(".*bağlantı.*dokunulmadı"))
        self.assert_untouched(outside, b"not the video")
        self.assertTrue(os.path.islink(part))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))), [file_name(v) + ".part"])
        self.assertEqual(run.media(), [])

    def test_final_name_linked_to_a_file_of_the_right_size_is_no_saved_video(self):
        v = video(video_id("final", 1), "Sahte Kayıt", 200_000)
        self.load({"videos": [v], **e2e.VISIONOS_REFUSED})
        folder = self.make_folder("sahte")
        zeros = bytes(v["size"])
        outside = self.outside(zeros)
        final = os.path.join(self.cwd, folder, file_name(v))
        os.symlink(outside, final)
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, started_lines(v["title"])
                           + e2e.failure_lines(".*bağlantı.*dokunulmadı"))
        self.assertNotIn("indirme tamamlandı", run.stdout)
        self.assert_untouched(outside, zeros)
        self.assertTrue(os.path.islink(final))

    def test_refused_download_leaves_nothing_behind(self):
        v = video(video_id("refused", 1), "Verilmeyen", 300_000, adaptive=False,
                  token_wall={"identity": ["ANDROID"], "after": 0, "crossing": "refuse"})
        self.load({"videos": [v]})
        folder = self.make_folder("bos")
        run = self.run_indir(watch(v), folder)
        self.assertTrue(run.media(), "no media request was made")
        self.assertEqual(run.media(2), [], "the wall let bytes through")
        self.assertIn("Hata oluştu", run.stdout)
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [])

    def start_indir(self, address, folder):
        """Starts the program on one address in the background; returns the process and its
        output file."""
        out = open(f"{self.box}.first-out", "w+b")
        answers = "".join(a + "\n" for a in (address, folder, "q")).encode()
        proc = subprocess.Popen([e2e.INDIR], cwd=self.cwd, env=e2e.WORLD.env,
                                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL)
        proc.stdin.write(answers)
        proc.stdin.close()
        return proc, out

    def test_second_copy_on_the_same_video_leaves_it_to_the_first(self):
        # The best picture, slowly: one player call for each copy (3 a video is the limit in
        # a run's log, which holds both copies' calls).
        v = video(video_id("twice", 1), "İki Kopya", 6_000_000)
        self.load({"videos": [v], "ranged_pace": 20_000})
        folder = self.make_folder("iki")
        where = os.path.join(self.cwd, folder)
        first, out = self.start_indir(watch(v), folder)
        try:
            deadline = time.monotonic() + 20
            while not e2e.recorded_ranges(where) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(e2e.recorded_ranges(where), "the first copy never got going")
            second_started = time.time()
            second = self.run_indir(watch(v), folder)
            self.assert_output(second, started_lines(v["title"], "1080p60")
                               + e2e.failure_lines(BUSY))
            # The first copy's requests go on meanwhile: they use the urls its player call got,
            # made before the second copy started.
            first_urls = {ei for r in e2e.Run(0, "", "", self.logged).player_calls()
                          if r["t"] < second_started for ei in r.get("issued", [])}
            self.assertTrue(first_urls, "the first copy's player call is not in the log")
            self.assertEqual([r for r in second.media() if r.get("ei") not in first_urls], [],
                             "the second copy fetched media")
            self.assertEqual(first.wait(timeout=40), 0)
        finally:
            said = self.finish(first, out)
        self.assertIn(f"{v['title']} indirme tamamlandı.", said)
        self.assertNotIn("Hata oluştu", said)
        self.assert_best(folder, v)

    def memory_disk(self, folder, size):
        """Mounts a memory disk of `size` ("size=2m") on `folder`, for this test; its path."""
        where = os.path.join(self.cwd, folder)
        e2e.sh("mount", "-t", "tmpfs", "-o", size, "tmpfs", where)
        self.addCleanup(e2e.sh, "umount", where)
        return where

    def test_folder_without_room_is_told_before_a_byte_is_fetched(self):
        v = video(video_id("full", 2), "Yer Yok", 6_000_000)
        self.load({"videos": [v], **e2e.VISIONOS_REFUSED})
        folder = self.make_folder("yok")
        where = self.memory_disk(folder, "size=2m")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, started_lines(v["title"]) + e2e.failure_lines(
            "klasörde yer yetmiyor: bu video için [0-9]+,[0-9] MB gerekiyor, 2,0 MB boş"))
        fetched = [r for r in run.media(2) if e2e.range_of(r) != (0, 0)]  # past the size probe
        self.assertEqual(fetched, [], "media was fetched")

    def test_folder_whose_disk_tells_no_size_is_not_taken_for_full(self):
        # A memory disk mounted without a size: no blocks, none free, and it takes files.
        v = video(video_id("nosize", 1), "Boyu Yok", 300_000)
        self.load({"videos": [v], **e2e.VISIONOS_REFUSED})
        folder = self.make_folder("boyusuz")
        where = self.memory_disk(folder, "size=0")
        self.assertEqual(os.statvfs(where).f_blocks, 0)
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"]))
        self.assert_files(folder, [v])

    @staticmethod
    def finish(proc, out):
        """Ends `proc` if it still runs and returns what it printed to `out`."""
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.seek(0)
        said = out.read().decode("utf-8", "replace")
        out.close()
        return said

    def fill(self, folder):
        """Takes every free byte of `folder`'s disk into a file of its own; returns its path."""
        path = os.path.join(folder, "filler")
        with open(path, "wb") as f:
            try:
                while True:
                    f.write(bytes(65536))
                    f.flush()
            except OSError:
                pass
        return path

    def test_full_disk_keeps_the_record_and_the_next_run_resumes(self):
        # The folder has room when the download starts; another program takes it meanwhile.
        cases = [  # name, video size, bytes/s of each ranged answer, folder's room, filled at
            ("after records", 6_000_000, 300_000, "32m", 1_000_000),
            # Four answers bring 4 MiB/s: the disk fills before the first record is due.
            ("before the first record was due", 8 << 20, 1 << 20, "64m", 1 << 20),
        ]
        for n, (name, size, pace, room, fill_at) in enumerate(cases, 1):
            with self.subTest(name):
                self.fill_then_resume(video(video_id("full", 2 + n), f"Dolu Disk {n}", size),
                                      pace, room, fill_at, f"dolu{n}")

    def fill_then_resume(self, v, pace, room, fill_at, folder):
        self.load({"videos": [v], "ranged_pace": pace, **e2e.VISIONOS_REFUSED})
        where = self.memory_disk(self.make_folder(folder), f"size={room}")
        part = os.path.join(where, file_name(v) + ".part")
        first, out = self.start_indir(watch(v), folder)
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not (
                    os.path.exists(part) and os.stat(part).st_blocks * 512 >= fill_at):
                time.sleep(0.005)
            filler = self.fill(where)
            self.assertEqual(first.wait(timeout=40), 0)
        finally:
            said = self.finish(first, out)
        self.assertIn("diskte yer kalmadı", said)
        self.assertNotIn("indirme tamamlandı", said)
        done = e2e.recorded_ranges(where)
        # What reached the disk is on record, not only what an earlier checkpoint saw.
        self.assertGreaterEqual(sum(end - start for start, end in done), fill_at, done)
        os.remove(filler)  # room again
        self.wait_for_the_site()
        first_run = e2e.Run(0, "", "", self.new_records())  # the rerun's player calls are its own
        self.assertLessEqual(len(first_run.player_calls()), 2)
        rerun_started = time.time()
        rerun = self.run_indir(watch(v), folder)
        self.assert_output(rerun, video_lines(v["title"]))
        self.assert_files(folder, [v])
        # The first run's paced answers end in the log only once the site notices it has gone,
        # which may be after the rerun has started: what was asked before is not the rerun's.
        fetched = [e2e.range_of(r) for r in rerun.media(2)
                   if e2e.range_of(r) != (0, 0) and r["t"] >= rerun_started]
        again = [f for f in fetched for start, end in done if e2e.overlaps(f, (start, end - 1))]
        self.assertEqual(again, [], f"the rerun fetched bytes recorded as done: {done}")


if __name__ == "__main__":
    sys.exit(e2e.main())
