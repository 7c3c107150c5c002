#!/usr/bin/env python3
"""Drives the real indir binary through a pipe and through a pseudo-terminal.

Usage: program_test.py PATH_TO_INDIR [unittest options]
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import namespaces  # noqa: E402

INDIR = None

ASK = ("Çabuk indirmek istediğin zıkkımın (video ya da oynatma listesi) URL'sini gir ve "
       "hızlıca indirip buradan git: ")
FOLDER = "İndirilen medyanın kaydedileceği klasörü girin (Varsayılan: ./): "
BYE = ("Sömürdün be sömürdün Google'ı! Nedir şu YouTube vidyolarının çektiği senden? "
       "Neyse ki hard diskin dolunca sorun kalmaz\U0001F61B!\n")
W1 = "Kanal indirmesi desteklenmemektedir.\n"
W2 = ("  Hey, bana baksana sen! Sen benimle dalga mı geçiyorsun? Kafana göre tuşlara basma "
      "ulan! Geçerli bir YouTube URL'si gir. Ha bu arada: Bu uygulama YouTube kanallarını "
      "indirmeyi desteklemez.   YouTube kanallarını indirmek istiyorsan birazcık para ver ve "
      "çok daha işlevsel olan 4K Video Downloader yazılımını kullan.\n")
W3 = ("Rast gele tuşlara basmayın ve geçerli bir YouTube URL'si girin. Not: Bu uygulama "
      "YouTube kanallarını indirmeyi desteklememektedir.\n")
FAILED = "Bir hata oluştu. Lütfen geçerli bir YouTube URL'si girin.\n"


def isolated(argv):
    """Runs argv without any network, so a download fails at once and never leaves the machine."""
    return namespaces.unshare_prefix(mount=False) + ["--"] + argv


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="indir-program-")
        os.mkdir(os.path.join(self.dir, "sound"))
        for name in ("start", "exit", "error"):
            self.write_cue(name)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_cue(self, name):
        with wave.open(os.path.join(self.dir, "sound", name + ".wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(b"\0\0" * 80)  # 10 ms

    def run_piped(self, stdin_bytes):
        proc = subprocess.run(isolated([INDIR]), cwd=self.dir, input=stdin_bytes,
                              capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")

    def test_quit_commands(self):
        for line in (b"q\n", b"Q\n", b"q\r\n", b"q"):
            with self.subTest(line=line):
                status, out, _ = self.run_piped(line)
                self.assertEqual(status, 0)
                self.assertEqual(out, ASK + BYE)

    def test_three_refusals_then_an_accepted_address(self):
        answers = ("merhaba\n"
                   "https://www.youtube.com/@birkanal\n"
                   "https://youtube.com/dQw4w9WgXcQ\n"
                   "https://www.youtube.com/watch?v=dQw4w9WgXcQ\n")
        status, out, err = self.run_piped(answers.encode())
        self.assertNotEqual(status, 0)  # input ends at the folder prompt
        self.assertEqual(out, ASK + W2 + ASK + W1 + ASK + W3 + ASK + FOLDER)
        self.assertIn("indir:", err)

    def test_end_of_input_at_each_prompt_is_a_failure(self):
        for stdin in (b"", b"https://youtu.be/dQw4w9WgXcQ?x\n"):
            with self.subTest(stdin=stdin):
                status, _, err = self.run_piped(stdin)
                self.assertNotEqual(status, 0)
                self.assertIn("girdi", err)

    def test_missing_cue_fails_before_the_first_prompt(self):
        os.remove(os.path.join(self.dir, "sound", "start.wav"))
        status, out, err = self.run_piped(b"q\n")
        self.assertNotEqual(status, 0)
        self.assertEqual(out, "")
        self.assertIn("sound/start.wav", err)

    def test_installed_program_takes_its_own_cues_when_the_working_directory_has_none(self):
        # Laid out as the .deb installs it, under a root of its own; a copy, since the kernel
        # names a symlink's target as the running program.
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "usr", "bin"))
        os.makedirs(os.path.join(root, "usr", "share", "indir"))
        shutil.copy2(INDIR, os.path.join(root, "usr", "bin", "indir"))
        shutil.move(os.path.join(self.dir, "sound"), os.path.join(root, "usr", "share", "indir"))
        proc = subprocess.run(isolated([os.path.join(root, "usr", "bin", "indir")]), cwd=self.dir,
                              input=b"q\n", capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout.decode("utf-8"), ASK + BYE)

    def test_failed_download_then_next_cycle(self):
        # No network in here: the download fails, is reported, and a new cycle begins.
        status, out, _ = self.run_piped(b"https://www.youtube.com/watch?v=dQw4w9WgXcQ\n\nq\n")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(ASK + FOLDER + "Hata oluştu: "), out)
        self.assertTrue(out.endswith(FAILED + ASK + BYE), out)
        leftovers = [n for n in os.listdir(self.dir) if n != "sound"]
        self.assertEqual(leftovers, [])

    def test_invalid_utf8_does_not_crash(self):
        status, out, _ = self.run_piped(b"\xff\xfe\xc3\n" + b"x" * 200000 + b"\nq\n")
        self.assertEqual(status, 0)
        self.assertEqual(out, ASK + W2 + ASK + W2 + ASK + BYE)


class TerminalTest(unittest.TestCase):
    """The same dialogue as a user at a terminal sees it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="indir-tty-")
        os.mkdir(os.path.join(self.dir, "sound"))
        for name in ("start", "exit", "error"):
            ProgramTest.write_cue(self, name)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def read_until(self, fd, text, timeout=20):
        buf = b""
        deadline = time.monotonic() + timeout
        while text.encode() not in buf:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "waited for %r, saw %r" % (text, buf.decode("utf-8", "replace")))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                buf += chunk
        return buf.decode("utf-8", "replace")

    def spawn(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execvp(isolated([INDIR])[0], isolated([INDIR]))
        return pid, fd

    def finish(self, pid, fd):
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return os.waitstatus_to_exitcode(status)

    def test_refusal_and_quit_at_a_terminal(self):
        pid, fd = self.spawn()
        self.read_until(fd, ASK)
        os.write(fd, "https://www.youtube.com/@kanal\r".encode())
        screen = self.read_until(fd, W1.rstrip("\n"))
        self.assertIn(W1.rstrip("\n"), screen)
        self.read_until(fd, ASK)
        os.write(fd, b"Q\r")
        self.assertIn(BYE.rstrip("\n"), self.read_until(fd, BYE.rstrip("\n")))
        self.assertEqual(self.finish(pid, fd), 0)

    def test_end_of_input_at_a_terminal(self):
        pid, fd = self.spawn()
        self.read_until(fd, ASK)
        os.write(fd, b"\x04")  # Ctrl+D at an empty line
        self.assertNotEqual(self.finish(pid, fd), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    INDIR = os.path.abspath(sys.argv.pop(1))
    problem = namespaces.problem(namespaces.unshare_prefix(mount=False))
    if problem:
        sys.exit(f"FAIL: {problem}")
    unittest.main()
