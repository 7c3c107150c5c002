#!/usr/bin/python3
"""Whole-program tests: folder answers that no folder can be made of, through the real binary.

Usage: hostile_folder_test.py PATH_TO_INDIR [unittest options, e.g. -v -k nul]
"""

import os
import re
import sys

import site_e2e_test as e2e

NAME_PROBLEMS = "(yoldaki bir ad klasör değil, dosya|bu adda bir dosya ya da klasör zaten var)"


class HostileFolders(e2e.SiteTest):
    def snapshot(self):
        """Every path in the box with the bytes of each file."""
        found = {}
        for path in e2e.paths_under(self.box):
            full = os.path.join(self.box, path)
            if os.path.isdir(full):
                found[path] = None
            else:
                with open(full, "rb") as f:
                    found[path] = f.read()
        return found

    def test_nul_in_the_folder_answer_touches_nothing(self):
        # The answer cut at its NUL would be "kayıt", which holds the finished video.
        v = e2e.video(e2e.video_id("nul", 1), "Bitmiş", 20_000)
        self.load({"videos": [v]})
        folder = self.make_folder("kayıt")
        with open(os.path.join(self.cwd, folder, e2e.file_name(v)), "wb") as f:
            f.write(e2e.content(v))
        before = self.snapshot()
        run = self.run_indir(e2e.watch(v), folder + "\0yan")
        self.assert_output(run, video_lines_until_failure(
            v["title"], ".*klasör adında kontrol karakteri var"))
        self.assertNotIn("\0", run.stdout)
        self.assertEqual(self.snapshot(), before, "files or folders changed")
        self.assertEqual(run.media(), [])

    def test_ten_megabyte_folder_answer_gives_a_short_line(self):
        v = e2e.video(e2e.video_id("huge", 1), "Uzun Klasör", 5000)
        self.load({"videos": [v]})
        before = self.snapshot()
        run = self.run_indir(e2e.watch(v), "ş" * (5 * 1024 * 1024))
        self.assert_output(run, video_lines_until_failure(v["title"], ".*: ad çok uzun"))
        failure = next(line for line in run.stdout.split("\n") if line.startswith("Hata oluştu"))
        self.assertLess(len(failure.encode()), 300, failure)
        self.assertEqual(self.snapshot(), before)

    def test_folder_answer_naming_a_file_is_told_in_turkish(self):
        v = e2e.video(e2e.video_id("file", 1), "Dosya Var", 5000)
        self.load({"videos": [v]})
        with open(os.path.join(self.cwd, "notlar.txt"), "w") as f:
            f.write("benim notlarım")
        run = self.run_indir(e2e.watch(v), "notlar.txt")
        self.assert_output(run, video_lines_until_failure(
            v["title"], re.escape("notlar.txt klasörü oluşturulamadı: ") + NAME_PROBLEMS))
        with open(os.path.join(self.cwd, "notlar.txt")) as f:
            self.assertEqual(f.read(), "benim notlarım")


def video_lines_until_failure(title, reason_pattern):
    """What the program says when the video is found but cannot be saved."""
    return e2e.video_lines(title, "1080p60")[:3] + e2e.failure_lines(reason_pattern)


if __name__ == "__main__":
    sys.exit(e2e.main())
