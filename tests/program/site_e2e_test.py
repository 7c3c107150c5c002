#!/usr/bin/python3
"""Whole-program tests: the real indir binary against the emulated site.

Usage: site_e2e_test.py PATH_TO_INDIR [unittest options, e.g. -v -k kill, or a class name]
       site_e2e_test.py --wine PATH_TO_INDIR_EXE [unittest options]
       site_e2e_test.py --list-classes   (the scenario classes, one a line: CTest's tests)

The script re-runs itself in a new network and mount namespace, where the site's host names
point at 127.0.0.1 (a private /etc/hosts) and a throwaway certificate authority replaces the
system's bundle, so the program talks to tests/program/site/emulated_site.py over real HTTPS without
touching the outside network. Other whole-program test files import this module, subclass
SiteTest and end in `sys.exit(site_e2e_test.main())`: the namespace is then made for them.

With --wine it runs the Windows build under wine (through cmake/wine_run.sh, in $WINEPREFIX),
and only the scenarios marked with @on_windows. Wine reads the bind-mounted CA bundle and hosts
file as a Linux program does, but its wineserver must be started inside the namespace: one
already serving the prefix from outside would make every connection fail.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "site"))
import emulated_site as es  # noqa: E402
import make_media  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "support"))
import namespaces  # noqa: E402
import test_ca  # noqa: E402

IN_NAMESPACE = "INDIR_E2E_IN_NAMESPACE"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
API_HOSTS = {"www.youtube.com", "youtubei.googleapis.com"}
# Names the program must never fetch; they resolve to the emulation too, so a visit is logged.
OTHER_HOSTS = ["youtube.com", "m.youtube.com", "youtu.be", "www.youtube-nocookie.com",
               "music.youtube.com"]
MAX_RANGE = 10 * 1024 * 1024
# Three identities' calls; after a visitor wall, two fresh visitors of the first before the next.
MAX_PLAYER_CALLS_PER_VIDEO = 4

ADDRESS_PROMPT = ("Çabuk indirmek istediğin zıkkımın (video ya da oynatma listesi) URL'sini gir "
                  "ve hızlıca indirip buradan git: ")
FOLDER_PROMPT = "İndirilen medyanın kaydedileceği klasörü girin (Varsayılan: ./): "
FAREWELL = ("Sömürdün be sömürdün Google'ı! Nedir şu YouTube vidyolarının çektiği senden? Neyse "
            "ki hard diskin dolunca sorun kalmaz\U0001F61B!")
WARNING = "Bir hata oluştu. Lütfen geçerli bir YouTube URL'si girin."
REFUSED = ("Rast gele tuşlara basmayın ve geçerli bir YouTube URL'si girin. Not: Bu uygulama "
           "YouTube kanallarını indirmeyi desteklememektedir.")
FORBIDDEN_IN_NAMES = set('\\/:*?"<>|')

# The first wait after "try again later" (later_retry in site/site_identities.cpp), in seconds;
# each wait may be longer by a random part, never shorter.
LATER_FIRST_WAIT = 20.0
LOG_ROUNDING = 0.002  # the site's log gives times to the millisecond

INDIR = None  # absolute path of the binary under test
WORLD = None  # the namespace's temp folder and running site
WINE = False  # INDIR is a Windows program, run under wine
WINE_RUN = os.path.join(HERE, "..", "..", "cmake", "wine_run.sh")


def on_windows(test):
    """Marks a scenario to run under wine too."""
    test.on_windows = True
    return test


class WindowsSelection(unittest.TestLoader):
    """Loads only the scenarios marked with on_windows()."""

    def getTestCaseNames(self, case_class):
        return [name for name in super().getTestCaseNames(case_class)
                if hasattr(getattr(case_class, name), "on_windows")]


# --- the namespace

def namespace_prefix():
    return namespaces.unshare_prefix(mount=True)


def wineserver(*args):
    """Runs `wineserver ARGS` for the prefix of the tests; a failure (none to kill) is fine."""
    subprocess.run(["wineserver", *args], env=dict(os.environ, WINEDEBUG="-all"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_wine():
    """Prepares the prefix and starts a wineserver that stays, with wine's own services, inside
    the namespace: the program then starts in a fraction of a second, and no service started by
    the first run outlives it holding that run's files."""
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], check=True, **quiet)
    wineserver("-w")
    wineserver("-p")
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], check=True, **quiet)


def reexec_in_namespace(args):
    prefix = namespace_prefix()
    problem = namespaces.problem(prefix)
    if problem:
        print(f"FAIL: {problem}", file=sys.stderr)
        return 1
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    if WINE:
        # One serving this prefix from outside would answer for the namespace, with the machine's
        # certificates instead of the test's: it must be gone, not only told to go.
        wineserver("-k")
        wineserver("-w")
    try:
        return subprocess.run(prefix + [sys.executable, os.path.abspath(sys.argv[0])] + args,
                              env=env).returncode
    finally:
        if WINE:
            wineserver("-k")


def sh(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def make_certificates(folder):
    """A throwaway CA and a server certificate for every site name; returns (ca, cert, key)."""
    names = sorted(API_HOSTS) + OTHER_HOSTS + ["*.googlevideo.com"]
    return test_ca.make_certificates(folder, ["DNS:" + n for n in names], "indir e2e test CA")


class World:
    """Everything set up once inside the namespace: files, mounts, the running site."""

    def __init__(self):
        sh("ip", "link", "set", "lo", "up")
        sh("mount", "--make-rprivate", "/")
        self.tmp = tempfile.mkdtemp(prefix="indir-e2e-")
        ca, cert, key = make_certificates(self.tmp)
        hosts = f"{self.tmp}/hosts"
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n")
            for name in sorted(API_HOSTS) + OTHER_HOSTS + es.MEDIA_HOSTS:
                f.write(f"127.0.0.1 {name}\n")
        sh("mount", "--bind", hosts, "/etc/hosts")
        sh("mount", "--bind", ca, CA_BUNDLE)
        self.site = es.Site()
        self.server = es.start(self.site, cert, key)
        self.env = {k: v for k, v in os.environ.items()
                    if "proxy" not in k.lower() and k not in
                    ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", IN_NAMESPACE)}
        if WINE:
            start_wine()

    def close(self):
        if WINE:
            wineserver("-k")
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- scenario building

# VISIONOS refused with HTTP 403: the program goes to ANDROID's itag 18, whose bytes are a
# pattern of any size, for scenarios about moving bytes rather than choosing a picture. (A bot
# check would cost a second VISIONOS call with the visitor identity it hands out.)
VISIONOS_REFUSED = {"identity": {"refuse": {"VISIONOS": "403"}}}


def video_id(prefix, n):
    return f"{prefix}{n:0{11 - len(prefix)}d}"


def video(vid, title, size, **extra):
    return {"id": vid, "title": title, "size": size, "seed": sum(vid.encode()) % 251, **extra}


def video_lines(title, label="360p"):
    return [f"Video Başlığı: {title}", f"Seçilen Çözünürlük: {label}", "İndiriliyor...",
            f"{title} indirme tamamlandı.", ""]


def fallback_lines(title, best_label):
    """A video whose best picture stopped behind a wall and which is saved as itag 18: when that
    changes what the printed resolution said, one line says so."""
    warning = ([re.compile(f"Uyarı: .*{re.escape(best_label)}.*360p.*")]
               if best_label != "360p" else [])
    return ([f"Video Başlığı: {title}", f"Seçilen Çözünürlük: {best_label}", "İndiriliyor..."]
            + warning + [f"{title} indirme tamamlandı.", ""])


def failure_lines(reason_pattern=".+"):
    return [re.compile("Hata oluştu: " + reason_pattern), WARNING]


def file_name(v):
    return f"{v['title']} [{v['id']}].mp4"


def watch(v):
    return f"https://www.youtube.com/watch?v={v['id']}"


def playlist_address(playlist_id):
    return f"https://www.youtube.com/playlist?list={playlist_id}"


def content(v):
    return es.media_bytes(v["seed"], 0, v["size"])


def range_of(record):
    """(start, end inclusive or None) the request asked for, or None when it asked for all."""
    query = dict(p.split("=", 1) for p in record["query"].split("&") if "=" in p)
    spec = query.get("range")
    if spec is None:
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", record["headers"].get("range", "").strip())
        if not m:
            return None
        spec = f"{m.group(1)}-{m.group(2)}"
    start, _, end = spec.partition("-")
    return int(start), int(end) if end else None


def paths_under(top):
    found = set()
    for folder, dirs, files in os.walk(top):
        found |= {os.path.relpath(os.path.join(folder, n), top) for n in dirs + files}
    return found


def is_media(record):
    return record["host"].endswith(".googlevideo.com")


class Run:
    def __init__(self, returncode, stdout, stderr, records):
        self.returncode, self.stdout, self.stderr, self.records = (returncode, stdout, stderr,
                                                                   records)

    def player_calls(self, vid=None):
        return [r for r in self.records if r["path"] == "/youtubei/v1/player"
                and (vid is None or r.get("videoId") == vid)]

    def page_calls(self):
        """The `next` requests: the page a client asks for a fresh visitor identity."""
        return [r for r in self.records if r["path"] == "/youtubei/v1/next"]

    def media(self, status_class=None):
        return [r for r in self.records if is_media(r)
                and (status_class is None or r["status"] // 100 == status_class)]


class SiteTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.make_box()

    def make_box(self):
        # The working folder sits two levels down in a box of its own, so that a title
        # climbing out with ../.. still lands where the test can see it.
        self.box = tempfile.mkdtemp(prefix="box-", dir=WORLD.tmp)
        self.cwd = os.path.join(self.box, "in", "here")
        os.makedirs(f"{self.cwd}/sound")
        for cue in ("start", "exit", "error"):
            with wave.open(f"{self.cwd}/sound/{cue}.wav", "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(b"\0\0" * 80)
        self.log_path = f"{self.box}.jsonl"
        self.logged = []

    def load(self, scenario):
        WORLD.site.load(scenario, self.log_path)
        self.logged = []

    def run_indir(self, address, folder, kill_when=None, timeout=45, more=()):
        """Runs the program on one address, then on each (address, folder) of `more`, then "q";
        a `folder` of None answers nothing more (for a refused address). `kill_when()`
        returning True kills it -9.
        Checks the exit, the farewell and the request-log rules, and returns the Run."""
        answers = [address] + ([] if folder is None else [folder])
        answers += [line for pair in more for line in pair] + ["q"]
        files = {name: open(f"{self.box}.{name}", "w+b") for name in ("in", "out", "err")}
        files["in"].write("".join(a + "\n" for a in answers).encode())
        files["in"].seek(0)
        # Under wine the program runs in a process group of its own, so that a kill takes
        # whatever wine started for it along.
        proc = subprocess.Popen([WINE_RUN, INDIR] if WINE else [INDIR], cwd=self.cwd,
                                env=WORLD.env, stdin=files["in"], stdout=files["out"],
                                stderr=files["err"], start_new_session=WINE)
        killed = False
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if kill_when and kill_when():
                if WINE:
                    os.killpg(proc.pid, signal.SIGKILL)
                else:
                    proc.send_signal(signal.SIGKILL)
                killed = True
                break
            time.sleep(0.02)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        out, err = (self.read_back(files[name]) for name in ("out", "err"))
        for f in files.values():
            f.close()
        self.assertLess(time.monotonic(), deadline, f"indir still ran after {timeout} s; "
                        f"stdout:\n{out[-3000:]}")
        if kill_when:
            self.assertTrue(killed, f"the moment to kill the program never came:\n{out}")
        self.wait_for_the_site()
        run = Run(proc.returncode, out, err, self.new_records())
        self.check_request_rules(run)
        if not killed:
            self.assertEqual(run.returncode, 0, f"exit status; stderr:\n{run.stderr}")
            self.assertTrue(run.stdout.endswith(ADDRESS_PROMPT + FAREWELL + "\n"),
                            f"no farewell at the end:\n{run.stdout[-2000:]}")
        return run

    def wait_for_the_site(self, seconds=30):
        """Waits until the site has ended every connection, so that every request of a program
        that has ended is in the log (an answer is logged once it has been sent)."""
        self.assertTrue(WORLD.server.wait_idle(seconds),
                        f"the site still served a connection {seconds} s after the program ended")

    @staticmethod
    def read_back(f):
        f.seek(0)
        return f.read().decode("utf-8", "replace")

    def new_records(self):
        with open(self.log_path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        fresh, self.logged = records[len(self.logged):], records
        return fresh

    def check_request_rules(self, run):
        """What the program must never do, whatever the scenario."""
        issued_ua = {}  # urls from earlier runs of the scenario count too
        for r in Run(0, "", "", self.logged).player_calls():
            for ei in r.get("issued", []):
                issued_ua[ei] = r["headers"].get("user-agent")
        calls = {}
        for r in run.player_calls():
            calls[r.get("videoId")] = calls.get(r.get("videoId"), 0) + 1
        for vid, count in calls.items():
            self.assertLessEqual(count, MAX_PLAYER_CALLS_PER_VIDEO, f"player calls for {vid}")
        for r in run.records:
            where = f"{r['method']} {r['host']}{r['path']}?{r['query'][:80]}"
            self.assertNotEqual(r["method"], "HEAD", where)
            self.assertTrue(r["host"] in API_HOSTS or r["host"].endswith(".googlevideo.com"),
                            f"request to a host outside the site: {where}")
            if not is_media(r):
                continue
            asked = range_of(r)
            self.assertIsNotNone(asked, f"media request without a byte range: {where}")
            self.assertIsNotNone(asked[1], f"open-ended media range: {where}")
            self.assertLessEqual(asked[1] - asked[0] + 1, MAX_RANGE, f"range too wide: {where}")
            self.assertIn(r.get("ei"), issued_ua, f"media url not from a player answer: {where}")
            self.assertEqual(r["headers"].get("user-agent"), issued_ua[r["ei"]],
                             f"media User-Agent differs from its player call's: {where}")

    def assert_output(self, run, expected_lines):
        """stdout is the two prompts, `expected_lines` (strings or compiled patterns), the
        address prompt again and the farewell."""
        head = ADDRESS_PROMPT + FOLDER_PROMPT
        self.assertTrue(run.stdout.startswith(head), f"prompts missing:\n{run.stdout[:500]}")
        body = run.stdout[len(head):-len(ADDRESS_PROMPT + FAREWELL + "\n")]
        lines = body.split("\n")[:-1] if body.endswith("\n") else body.split("\n")
        matches = len(lines) == len(expected_lines) and all(
            e.fullmatch(line) if isinstance(e, re.Pattern) else e == line
            for line, e in zip(lines, expected_lines))
        if not matches:
            shown = [e.pattern if isinstance(e, re.Pattern) else e for e in expected_lines]
            self.assertEqual(lines, shown, "program output")

    def assert_files(self, folder, videos):
        """`folder` holds exactly the files of `videos`, byte-identical."""
        folder = os.path.join(self.cwd, folder)
        self.assertEqual(sorted(os.listdir(folder)), sorted(file_name(v) for v in videos))
        for v in videos:
            with open(os.path.join(folder, file_name(v)), "rb") as f:
                self.assertTrue(f.read() == content(v), f"wrong bytes in {file_name(v)}")

    def assert_joined(self, folder, v):
        """The saved file is one progressive MP4 whose frames are the site's picture and sound
        streams, decoded: nothing re-encoded, nothing lost."""
        path = os.path.join(self.cwd, folder, file_name(v))
        boxes = top_level_boxes(path)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        self.assertNotIn("moof", boxes)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_type,codec_name", "-of", "csv=p=0", path],
                               capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(sorted(probe), ["aac,audio", "h264,video"])
        code, _, err = ffmpeg_lines("-i", path, "-f", "null", "-")
        self.assertEqual((code, err), (0, ""), "the joined file does not decode cleanly")
        seconds, seed = v.get("media_seconds", 4), v["seed"]
        picture = make_media.media_file("picture", seconds, seed, v.get("media_sidx", False))
        sound = make_media.media_file("sound", seconds, seed, v.get("media_sidx", False))
        self.assertEqual(frame_hashes(path, "v"), frame_hashes(picture, "v"))
        self.assertEqual(frame_hashes(path, "a"), frame_hashes(sound, "a"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))).count(file_name(v)), 1)

    def assert_best(self, folder, v, picture=299, sound=140, name=None):
        """The saved file (`name`, else the usual name of `v`) is the site's `picture` and
        `sound` streams of `v` joined: `moov` before `mdat`, every frame of each decoding to
        the same as the site's file."""
        path = os.path.join(self.cwd, folder, name or file_name(v))
        self.assertTrue(os.path.exists(path), f"no {name or file_name(v)} in {folder}")
        boxes = top_level_boxes(path)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        self.assertNotIn("moof", boxes)
        code, _, err = ffmpeg_lines("-i", path, "-f", "null", "-")
        self.assertEqual((code, err), (0, ""), "the joined file does not decode cleanly")
        picture_file = WORLD.site.files[(v["id"], picture)]
        sound_file = WORLD.site.files[(v["id"], sound)]
        self.assertEqual(probe_streams(path), sorted(probe_streams(picture_file)
                                                     + probe_streams(sound_file)))
        self.assertEqual(frame_hashes(path, "v"), frame_hashes(picture_file, "v"))
        self.assertEqual(frame_hashes(path, "a"), frame_hashes(sound_file, "a"))

    def assert_itag18(self, folder, v):
        with open(os.path.join(self.cwd, folder, file_name(v)), "rb") as f:
            self.assertTrue(f.read() == content(v), f"{file_name(v)} is not itag 18's bytes")

    def assert_h264_only(self, run):
        fetched = {r.get("itag") for r in run.media()}
        self.assertFalse(fetched & NOT_H264, f"fetched VP9, AV1 or Opus: {sorted(fetched)}")

    def make_folder(self, name):
        os.makedirs(os.path.join(self.cwd, name))
        return name

    def assert_waited_out(self, later, then):
        """The player call `then` was sent once the rate limit's first wait had passed since
        the answer "try again later" to `later`."""
        waited = then["t"] - later["end_t"]
        self.assertGreaterEqual(waited, LATER_FIRST_WAIT - LOG_ROUNDING,
                                f"the player was asked again {waited:.3f} s after "
                                '"try again later"')


class SingleVideos(SiteTest):
    @on_windows
    def test_refused_address_is_not_fetched(self):
        # The video exists: only the address's shape is wrong (no watch?v=).
        v = video(video_id("refu", 1), "Var Olan", 5000)
        self.load({"videos": [v]})
        run = self.run_indir(f"https://www.youtube.com/{v['id']}", None)
        self.assertEqual(run.stdout, ADDRESS_PROMPT + REFUSED + "\n" + ADDRESS_PROMPT + FAREWELL
                         + "\n")
        self.assertEqual(run.records, [])

    @on_windows
    def test_one_video(self):
        v = video(video_id("sgl", 1), "Güzel Şarkı - Emu (Canlı)", 150_000, needs_visitor=True)
        self.load({"videos": [v]})
        folder = self.make_folder("indirilenler")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"], "1080p60"))
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [file_name(v)])
        self.assert_best(folder, v)

    @on_windows
    def test_unavailable_video_quotes_the_reason(self):
        v = video(video_id("gone", 1), "Silinen", 5000, status="ERROR",
                  reason="This video is unavailable")
        self.load({"videos": [v]})
        folder = self.make_folder("out")
        run = self.run_indir(watch(v), folder)
        # Asked in Turkish, the site answers in Turkish: ERROR from two identities ends the
        # search whatever its words, and the user reads them as they came.
        self.assert_output(run, failure_lines(
            'video erişilebilir değil \\(sitenin dediği: "Bu video kullanılamıyor.*'))
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [])
        self.assertEqual(run.media(), [])
        self.assertEqual(len(run.player_calls(v["id"])), 2)

    def test_title_with_path_characters_stays_in_folder(self):
        title = '../../etc a/b\\c:d*e?f"g<h>i|j\tsonu \U0001F600'
        v = video(video_id("path", 1), title, 4000)
        self.load({"videos": [v]})
        folder = self.make_folder("kayıt")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(title, "1080p60"))
        names = os.listdir(os.path.join(self.cwd, folder))
        self.assertEqual(len(names), 1, names)
        name = names[0]
        self.assertTrue(name.endswith(f" [{v['id']}].mp4"), name)
        self.assertFalse(FORBIDDEN_IN_NAMES & set(name), name)
        self.assertFalse([c for c in name if ord(c) < 32 or ord(c) == 127], repr(name))
        self.assert_best(folder, v, name=name)
        expected = {"in", "in/here", "in/here/sound", "in/here/kayıt", f"in/here/kayıt/{name}"}
        expected |= {f"in/here/sound/{cue}.wav" for cue in ("start", "exit", "error")}
        self.assertEqual(paths_under(self.box), expected)

    def test_new_folder_is_made_and_a_finished_file_not_fetched_again(self):
        v = video(video_id("twice", 1), "İki Kez", 30_000)
        self.load({"videos": [v]})
        folder = "yeni/alt klasör"
        first = self.run_indir(watch(v), folder)
        self.assert_output(first, video_lines(v["title"], "1080p60"))
        self.assert_best(folder, v)
        path = os.path.join(self.cwd, folder, file_name(v))
        stamp = os.stat(path).st_mtime_ns
        with open(path, "rb") as f:
            saved = f.read()
        second = self.run_indir(watch(v), folder)
        self.assert_output(second, video_lines(v["title"], "1080p60"))
        self.assertEqual(second.media(), [], "the finished file was fetched again")
        self.assertEqual(second.player_calls(), [], "the player was asked for a finished file")
        with open(path, "rb") as f:
            self.assertTrue(f.read() == saved, "the finished file changed")
        self.assertEqual(os.stat(path).st_mtime_ns, stamp, "the finished file was rewritten")

    def test_first_identity_refused(self):
        # A stale VISIONOS version gives way to the next version, which gives the best
        # picture; a bot check on VISIONOS sends us to ANDROID's single file.
        cases = [("stale", lambda r: r["status"] == 400, "1080p60"),
                 ("bot", lambda r: r.get("playability") == "LOGIN_REQUIRED", "360p")]
        for mode, refused, label in cases:
            with self.subTest(refuse_first=mode):
                v = video(video_id("ident" + mode[0], 1), f"Kimlik {mode}", 20_000)
                self.load({"videos": [v], "identity": {"refuse_first": mode}})
                folder = self.make_folder(f"kimlik-{mode}")
                run = self.run_indir(watch(v), folder)
                self.assert_output(run, video_lines(v["title"], label))
                if label == "1080p60":
                    self.assert_best(folder, v)
                else:
                    self.assert_files(folder, [v])
                plain = [r for r in run.player_calls(v["id"])
                         if r.get("clientName") not in es.CIPHER_ONLY_CLIENTS]
                self.assertTrue(plain and refused(plain[0]), "the first identity got through")
                first = (plain[0].get("clientName"), plain[0].get("clientVersion"))
                served = [r for r in plain if r.get("issued")]
                self.assertTrue(served, "no identity got a usable answer")
                self.assertNotEqual((served[0].get("clientName"),
                                     served[0].get("clientVersion")), first)


class Playlists(SiteTest):
    @on_windows
    def test_playlist_of_three(self):
        videos = [video(video_id("trio", 1), "Birinci", 9000),
                  video(video_id("trio", 2), "İkinci", 12_000, content_length=False,
                        needs_visitor=True),
                  video(video_id("trio", 3), "Üçüncü", 7000, content_length=False, clen=True)]
        pid = "PLemuTrio0000000001"
        # itag 18, whose size may have to be learned: VISIONOS is refused.
        self.load({"videos": videos, "player_429_once": True, **VISIONOS_REFUSED, "playlists": [
            {"id": pid, "title": "Üçlü Liste", "entries": [v["id"] for v in videos]}]})
        folder = self.make_folder("liste")
        run = self.run_indir(playlist_address(pid), folder)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Üçlü Liste"]
                           + sum((video_lines(v["title"]) for v in videos), []))
        self.assert_files(folder, videos)

    def test_long_playlist_over_pages_of_every_shape(self):
        videos = [video(video_id("long", n), f"Uzun Liste {n:03d}", 2048 + n * 7919 % 18000)
                  for n in range(250)]
        ids = [v["id"] for v in videos]
        entries = (ids[:10] + [{"id": video_id("dele", 1), "kind": "deleted"}] + ids[10:150]
                   + [{"id": video_id("priv", 1), "kind": "private"}] + ids[150:220] + [ids[5]]
                   + ids[220:])
        pid = "PLemuLong0000000001"
        self.load({"videos": videos, "playlists": [{
            "id": pid, "title": "Uzun Liste", "entries": entries, "page_size": 80,
            "pages": [{"items": "old", "token": "old"}, {"items": "mixed", "token": "2025"},
                      {"items": "new", "token": "2026"}]}]})
        folder = self.make_folder("uzun")
        run = self.run_indir(playlist_address(pid), folder, timeout=120)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Uzun Liste"]
                           + sum((video_lines(v["title"], "1080p60") for v in videos), []))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                         sorted(file_name(v) for v in videos))
        for v in (videos[0], videos[149], videos[-1]):
            self.assert_best(folder, v)
        asked = {r.get("videoId") for r in run.player_calls()}
        self.assertFalse({video_id("dele", 1), video_id("priv", 1)} & asked)
        self.assertEqual(len([r for r in run.records if "continuation" in r]), 3)

    def test_stops_at_video_without_progressive_stream(self):
        videos = [video(video_id("stop", 1), "Olan", 6000),
                  video(video_id("stop", 2), "Sessiz Ayrık Akış", 6000, progressive=False,
                        no_aac=True),
                  video(video_id("stop", 3), "Sonraki", 6000)]
        pid = "PLemuStop0000000001"
        self.load({"videos": videos, "playlists": [
            {"id": pid, "title": "Yarım Liste", "entries": [v["id"] for v in videos]}]})
        folder = self.make_folder("yarim")
        run = self.run_indir(playlist_address(pid), folder)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Yarım Liste"]
                           + video_lines("Olan", "1080p60") + failure_lines(".*(AAC|ses).*"))
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [file_name(videos[0])])
        self.assert_best(folder, videos[0])
        self.assert_h264_only(run)
        self.assertEqual(run.player_calls(videos[2]["id"]), [])

    def test_same_title_twice_gives_two_files(self):
        videos = [video(video_id("twin", n), "Aynı Başlık", 5000 + n) for n in (1, 2)]
        pid = "PLemuTwin0000000001"
        self.load({"videos": videos, "playlists": [
            {"id": pid, "title": "İkizler", "entries": [v["id"] for v in videos]}]})
        folder = self.make_folder("ikiz")
        run = self.run_indir(playlist_address(pid), folder)
        self.assert_output(run, ["Oynatma Listesi Başlığı: İkizler"]
                           + video_lines("Aynı Başlık", "1080p60") * 2)
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                         sorted(file_name(v) for v in videos))
        for v in videos:
            self.assert_best(folder, v)


class Resumes(SiteTest):
    def test_403_mid_file_resumes_with_a_fresh_url(self):
        v = video(video_id("cut", 1), "Yarıda Kesilen", 12 * 1024 * 1024 + 333,
                  fault_403_after=1)
        self.load({"videos": [v], **VISIONOS_REFUSED})
        folder = self.make_folder("kesik")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"]))
        self.assert_files(folder, [v])
        media = run.media()
        refusal = next((k for k, r in enumerate(media) if r["status"] == 403), None)
        self.assertIsNotNone(refusal, "the site never refused the first url")
        served = [range_of(r) for r in media[:refusal] if served_whole(r)]
        after = [range_of(r) for r in media[refusal + 1:]
                 if r["status"] // 100 == 2 and range_of(r) != (0, 0)]
        self.assertTrue(after, "nothing was fetched after the refusal")
        refetched = [a for a in after for s in served if overlaps(a, s)]
        self.assertEqual(refetched, [], f"ranges served before the refusal were fetched again")
        self.assertGreaterEqual(len(run.player_calls(v["id"])), 3)

    @on_windows
    def test_killed_download_completes_on_rerun(self):
        v = video(video_id("kill", 1), "Büyük Dosya", 40_000_000)
        self.load({"videos": [v], "ranged_pace": 8_000_000, **VISIONOS_REFUSED})
        folder = self.make_folder("buyuk")
        where = os.path.join(self.cwd, folder)

        def enough_recorded():
            return sum(end - start for start, end in recorded_ranges(where)) >= 8_000_000

        self.run_indir(watch(v), folder, kill_when=enough_recorded)
        self.assertNotIn(file_name(v), os.listdir(where), "the unfinished file has the final name")
        done = recorded_ranges(where)
        self.assertTrue(done, "nothing was recorded as done")
        rerun = self.run_indir(watch(v), folder)
        self.assert_output(rerun, video_lines(v["title"]))
        self.assert_files(folder, [v])
        fetched = [range_of(r) for r in rerun.media(2) if range_of(r) != (0, 0)]
        self.assertTrue(fetched, "the rerun fetched nothing")
        again = [f for f in fetched for start, end in done if overlaps(f, (start, end - 1))]
        self.assertEqual(again, [], f"the rerun fetched bytes recorded as done: {done}")


# --- the site of September 2026: ANDROID lists itag 18, VISIONOS picture and sound apart, with
# a plain url for nothing above 360p

LAST_REPORTED = "2026-09"
WALL = 1024 * 1024


def top_level_boxes(path):
    """The types of the top-level boxes of an MP4 file, in order."""
    boxes = []
    with open(path, "rb") as f:
        while header := f.read(8):
            size, kind = int.from_bytes(header[:4], "big"), header[4:8].decode("latin-1")
            if size == 1:
                size = int.from_bytes(f.read(8), "big") - 8
            boxes.append(kind)
            if size == 0:
                break
            f.seek(size - 8, os.SEEK_CUR)
    return boxes


def ffmpeg_lines(*args):
    done = subprocess.run(["ffmpeg", "-v", "error", *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


def frame_hashes(path, stream):
    """The hash column of ffmpeg's framemd5 of one stream ("v" or "a") of a file."""
    code, lines, err = ffmpeg_lines("-i", path, "-map", f"0:{stream}", "-f", "framemd5", "-")
    assert code == 0, err
    return [line.split(",")[-1].strip() for line in lines if line and not line.startswith("#")]


class SiteAsLastReported(SiteTest):
    """Downloads against the site's state of September 2026 (see tests/program/site/)."""

    def load_state(self, videos, **extra):
        self.load({"site": LAST_REPORTED, "videos": videos, **extra})

    def test_ordinary_video_takes_one_player_call(self):
        v = video(video_id("ord", 1), "Sıradan", 300_000)
        self.load_state([v])
        folder = self.make_folder("sira")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"]))
        self.assert_joined(folder, v)
        self.assertEqual([r.get("clientName") for r in run.player_calls(v["id"])], ["VISIONOS"])
        self.assertEqual({r.get("itag") for r in run.media(2)}, {134, 140})

    @on_windows
    def test_walled_visionos_falls_back_to_itag18(self):
        # A token wall is a byte position for the identity: fresh visitors do not lift it, and
        # after two of them the single file is asked for.
        v = video(video_id("wall", 1), "Duvara Takılan", 3 * WALL)
        size = os.path.getsize(make_media.media_file("picture", 4, v["seed"]))
        self.load_state([v], token_wall={"identity": "VISIONOS", "after": size // 2})
        folder = self.make_folder("duvar")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, fallback_lines(v["title"], "360p"))
        self.assert_files(folder, [v])
        clients = [r.get("clientName") for r in run.player_calls(v["id"])]
        self.assertEqual(clients, ["VISIONOS", "VISIONOS", "VISIONOS", "ANDROID"])

    def test_without_itag18_anywhere_is_saved_joined(self):
        v = video(video_id("noprog", 1), "Tek Dosyası Yok", 100_000, progressive=False)
        self.load_state([v])
        folder = self.make_folder("ayrik")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"]))
        self.assert_joined(folder, v)

    def test_without_aac_sound_anywhere_fails(self):
        v = video(video_id("noaac", 1), "Sessiz", 100_000, progressive=False, no_aac=True)
        self.load_state([v])
        folder = self.make_folder("sessiz")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, failure_lines(".*(AAC|ses).*"))
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [])
        self.assertEqual(run.media(), [])

    def test_playlist_mixing_them(self):
        size = os.path.getsize(make_media.media_file("picture", 4, 13))
        videos = [video(video_id("mix", 1), "Düz", 200_000),
                  video(video_id("mix", 2), "Duvarlı", 2 * WALL + 5, seed=13,
                        token_wall={"identity": "VISIONOS", "after": size // 2}),
                  video(video_id("mix", 3), "Ayrık", 100_000, progressive=False)]
        pid = "PLemuMixed000000001"
        self.load_state(videos, playlists=[
            {"id": pid, "title": "Karışık Dünya", "entries": [v["id"] for v in videos]}])
        folder = self.make_folder("karisik")
        run = self.run_indir(playlist_address(pid), folder, timeout=90)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Karışık Dünya"]
                           + video_lines(videos[0]["title"])
                           + fallback_lines(videos[1]["title"], "360p")
                           + video_lines(videos[2]["title"]))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                         sorted(file_name(v) for v in videos))
        for v in (videos[0], videos[2]):
            self.assert_joined(folder, v)
        with open(os.path.join(self.cwd, folder, file_name(videos[1])), "rb") as f:
            self.assertTrue(f.read() == content(videos[1]))

    def test_playlist_that_ends_early_says_so(self):
        videos = [video(video_id("short", n), f"Kısa {n}", 5000 + n) for n in range(1, 7)]
        pid = "PLemuShort000000001"
        self.load_state(videos, playlists=[{
            "id": pid, "title": "Yarıda Biten", "entries": [v["id"] for v in videos],
            "page_size": 2, "stop_after_pages": 1, "stated_count": 40}])
        folder = self.make_folder("kisa")
        run = self.run_indir(playlist_address(pid), folder)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Yarıda Biten"]
                           + sum((video_lines(v["title"]) for v in videos[:2]), [])
                           + [re.compile(".*40.* 2 .*")])
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                         sorted(file_name(v) for v in videos[:2]))
        for v in videos[:2]:
            self.assert_joined(folder, v)


# --- the site of November 2026 (the emulation's default): VISIONOS gives the whole H.264 ladder

# The itags a client must never fetch: VP9 and Opus (WebM) and AV1 would make files that many
# players and editors cannot open.
NOT_H264 = {243, 244, 247, 248, 302, 303, 394, 395, 396, 397, 398, 399, 249, 250, 251}
LADDER_SECONDS = 2  # the emulation's media_seconds under 2026-11


def probe_streams(path):
    """ffprobe's codec, profile, size and frame rate of each stream, one string a stream."""
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,width,height,avg_frame_rate",
                           "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    return sorted(done.stdout.split())


def ladder_size(itag):
    """The size of a ladder picture's file, to put a wall in its middle."""
    return os.path.getsize(make_media.media_file(f"h264-{itag}", LADDER_SECONDS, 0))


class BestPicture(SiteTest):
    """One video at a time: the highest H.264 picture and AAC sound, joined into one MP4."""

    @on_windows
    def test_1080p60_video(self):
        v = video(video_id("best", 1), "En İyi Görüntü", 50_000)
        self.load({"videos": [v]})
        folder = self.make_folder("en-iyi")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"], "1080p60"))
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [file_name(v)])
        self.assert_best(folder, v, 299)
        self.assertEqual(probe_streams(os.path.join(self.cwd, folder, file_name(v))),
                         ["aac,audio,0/0", "h264,video,1920,1080,60/1"])
        self.assertEqual([r.get("clientName") for r in run.player_calls()], ["VISIONOS"])
        self.assertEqual({r.get("itag") for r in run.media(2)}, {299, 140})
        self.assert_h264_only(run)

    def test_highest_h264_the_site_lists(self):
        cases = [  # name, video options, picture itag, sound itag, label as the site gives it
            ("720p at 30 fps", {"h264_max": "720p"}, 136, 140, "720p"),
            ("H.264 to 480p, AV1 and VP9 to 1080p", {"h264_max": 480}, 135, 140, "480p"),
            ("vertical short", {"vertical": True, "h264_max": "1080p"}, 137, 140, "1080p"),
            ("sound 139 only", {"no_140": True}, 299, 139, "1080p60"),
        ]
        for n, (name, options, picture, sound, label) in enumerate(cases):
            with self.subTest(name):
                v = video(video_id("ladder", n), f"Merdiven {label}", 40_000, **options)
                self.load({"videos": [v]})
                folder = self.make_folder(f"merdiven-{n}")
                run = self.run_indir(watch(v), folder)
                self.assert_output(run, video_lines(v["title"], label))
                self.assert_best(folder, v, picture, sound)
                self.assertEqual(len(run.player_calls()), 1)
                self.assertEqual({r.get("itag") for r in run.media(2)}, {picture, sound})
                self.assert_h264_only(run)

    def test_visionos_refused_saves_itag18(self):
        cases = [("403", 403, None), ("bot", 200, "LOGIN_REQUIRED"),
                 ("unplayable", 200, "UNPLAYABLE")]
        for n, (mode, status, playability) in enumerate(cases):
            with self.subTest(mode):
                v = video(video_id("vrefu", n), f"VISIONOS Kapalı {mode}", 30_000)
                self.load({"videos": [v], "identity": {"refuse": {"VISIONOS": mode}}})
                folder = self.make_folder(f"kapali-{mode}")
                run = self.run_indir(watch(v), folder)
                self.assert_output(run, video_lines(v["title"], "360p"))
                self.assert_itag18(folder, v)
                # A LOGIN_REQUIRED to a call without a visitor identity is worth one more
                # VISIONOS call with the identity it handed out; nothing more.
                calls = run.player_calls()
                self.assertEqual({(r.get("clientName"), r["status"], r.get("playability"))
                                  for r in calls[:-1]}, {("VISIONOS", status, playability)})
                self.assertEqual(calls[-1].get("clientName"), "ANDROID")
                self.assertEqual({r.get("itag") for r in run.media(2)}, {18})


class VisitorWallRuns(SiteTest):
    """VISIONOS media that stops at a byte position for some visitor identities."""

    def wall_runs(self, prefix, extra_video=None, **wall):
        v = video(video_id(prefix, 1), "Ziyaretçi Duvarı", 60_000, **(extra_video or {}))
        self.load({"videos": [v], "visitor_wall": {"after": ladder_size(299) // 2, **wall}})
        folder = self.make_folder(prefix)
        return v, folder, self.run_indir(watch(v), folder)

    def test_wall_lifted_by_a_fresh_visitor(self):
        # Without needs_visitor the fresh visitor's answer is served at once; with it, the
        # answer without a visitorData is LOGIN_REQUIRED and the program asks once more.
        for needs_visitor, calls in ((False, 2), (True, 3)):
            with self.subTest(needs_visitor=needs_visitor):
                v, folder, run = self.wall_runs(f"vwall{int(needs_visitor)}",
                                                {"needs_visitor": needs_visitor})
                self.assert_output(run, video_lines(v["title"], "1080p60"))
                self.assert_best(folder, v, 299)
                players = run.player_calls()
                self.assertEqual([r.get("clientName") for r in players], ["VISIONOS"] * calls)
                # The wall cuts the first range of 299 short, then refuses the rest: what came
                # before it is kept, and the fresh visitor's url serves the remainder.
                walled = [r for r in run.media() if r.get("refused") == "wall"]
                self.assertTrue(walled, "the wall was never met")
                before = [r for r in players if r["t"] < walled[0]["t"]]
                later = [r for r in players if r["t"] > walled[0]["t"]]
                self.assertTrue(later, "the player was not asked again after the wall")
                self.assertNotIn(before[-1]["visitor"], [r.get("visitorData") for r in later],
                                 "the walled visitor identity was sent again")
                came = [delivered(r) for r in run.media(2) if r.get("itag") == 299
                        and r["t"] < walled[0]["t"] and delivered(r)]
                self.assertTrue(came, "nothing of 299 came before the wall")
                after = [r for r in run.media(2) if r["t"] > walled[0]["t"]]
                self.assertTrue([r for r in after if r.get("itag") == 299],
                                "299 was not fetched after the wall")
                self.assertFalse([r for r in after if r["url_walled"]])
                again = [range_of(r) for r in after if r.get("itag") == 299
                         and range_of(r) != (0, 0)
                         for span in came if overlaps(range_of(r), span)]
                self.assertEqual(again, [], f"bytes that came before the wall ({came}) were "
                                 "fetched again")

    def test_wall_not_lifted_falls_back_to_itag18(self):
        v, folder, run = self.wall_runs("vwallall", walled=100)
        self.assert_output(run, fallback_lines(v["title"], "1080p60"))
        self.assert_itag18(folder, v)
        self.assertEqual(os.listdir(os.path.join(self.cwd, folder)), [file_name(v)])
        players = run.player_calls()
        self.assertEqual([r.get("clientName") for r in players],
                         ["VISIONOS", "VISIONOS", "VISIONOS", "ANDROID"])
        walled = [r["visitor"] for r in players[:3]]
        self.assertEqual(len(set(walled)), 3, "a walled visitor identity was sent again")
        self.assertNotIn(players[3].get("visitorData"), walled,
                         "a walled visitor identity was sent again")


class RateLimitInTurkish(SiteTest):
    """Slow: the program waits out "try again later" (tens of seconds). The one scenario that
    waits it out in the site's Turkish, so that the suite waits once."""

    def test_try_again_later_in_turkish_is_waited_out(self):
        # The second player call is the second video's, asked ahead while the first downloads.
        videos = [video(video_id("rate", n), f"Sabır {n}", 50_000 + n) for n in (1, 2, 3)]
        pid = "PLemuRate0000000001"
        self.load({"videos": videos, "try_again_later": {"player_calls": [2]}, "playlists": [
            {"id": pid, "title": "Sabır Listesi", "entries": [v["id"] for v in videos]}]})
        folder = self.make_folder("sabir")
        run = self.run_indir(playlist_address(pid), folder, timeout=150)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Sabır Listesi"]
                           + sum((video_lines(v["title"], "1080p60") for v in videos), []))
        for v in videos:
            self.assert_best(folder, v)
        calls = run.player_calls(videos[1]["id"])
        # The request asked for Turkish, and "try again later" came in Turkish.
        self.assertEqual(calls[0].get("reason"),
                         "Bu içerik kullanılamıyor, daha sonra tekrar deneyin.")
        self.assertEqual([r.get("clientName") for r in calls], ["VISIONOS", "VISIONOS"])
        self.assert_waited_out(calls[0], calls[1])
        self.assertEqual([len(run.player_calls(v["id"])) for v in (videos[0], videos[2])],
                         [1, 1])


class PlaylistsOfNovember(SiteTest):
    def test_playlist_mixing_them(self):
        wall = {"identity": "VISIONOS", "after": ladder_size(299) // 2}
        cases = [  # title, video options, what is saved (picture itag or 18), printed label
            ("Duvarlı", {}, 299, "1080p60"),
            ("Yatay 720p", {"h264_max": "720p"}, 136, "720p"),
            ("Dikey Kısa", {"vertical": True, "h264_max": "1080p"}, 137, "1080p"),
            ("Aşılmaz Duvar", {"token_wall": wall}, 18, "1080p60"),
            ("Az H.264", {"h264_max": 480}, 135, "480p"),
        ]
        videos = [video(video_id("nmix", n), title, 20_000 + n, **options)
                  for n, (title, options, _, _) in enumerate(cases)]
        pid = "PLemuNovember000001"
        self.load({"videos": videos, "visitor_wall": {"after": ladder_size(299) // 2},
                   "playlists": [{"id": pid, "title": "Kasım Karışığı",
                                  "entries": [v["id"] for v in videos]}]})
        folder = self.make_folder("kasim")
        run = self.run_indir(playlist_address(pid), folder, timeout=90)
        expected = ["Oynatma Listesi Başlığı: Kasım Karışığı"]
        for v, (_, _, saved, label) in zip(videos, cases):
            expected += (fallback_lines(v["title"], label) if saved == 18
                         else video_lines(v["title"], label))
        self.assert_output(run, expected)
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                         sorted(file_name(v) for v in videos))
        for v, (title, _, saved, _) in zip(videos, cases):
            with self.subTest(title):
                if saved == 18:
                    self.assert_itag18(folder, v)
                else:
                    self.assert_best(folder, v, saved)
        self.assert_h264_only(run)

    def test_playlist_run_twice_asks_no_player_the_second_time(self):
        cases = [  # video options, label (read back from the file on the second run)
            ({}, "1080p60"), ({"h264_max": "720p60"}, "720p60"), ({"h264_max": "720p"}, "720p"),
            ({"h264_max": 480}, "480p"), ({"vertical": True, "h264_max": "1080p"}, "1080p"),
            ({"no_140": True}, "1080p60"), ({}, "1080p60"), ({"h264_max": 240}, "240p"),
            ({"h264_max": 144}, "144p"),
            ({"progressive_media": True,
              "token_wall": {"identity": "VISIONOS", "after": ladder_size(299) // 2}}, "360p"),
        ]
        videos = [video(video_id("twice", n), f"İkinci Tur {n}", 20_000, **options)
                  for n, (options, _) in enumerate(cases)]
        pid = "PLemuTwice000000001"
        self.load({"videos": videos, "playlists": [
            {"id": pid, "title": "İki Tur", "entries": [v["id"] for v in videos]}]})
        folder = self.make_folder("iki-tur")
        first = self.run_indir(playlist_address(pid), folder, timeout=90)
        self.assert_output(first, ["Oynatma Listesi Başlığı: İki Tur"] + sum(
            (video_lines(v["title"], label) for v, (_, label) in zip(videos[:-1], cases)), [])
            + fallback_lines(videos[-1]["title"], "1080p60"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                         sorted(file_name(v) for v in videos))
        saved = {}
        for name in os.listdir(os.path.join(self.cwd, folder)):
            path = os.path.join(self.cwd, folder, name)
            with open(path, "rb") as f:
                saved[name] = (f.read(), os.stat(path).st_mtime_ns)
        second = self.run_indir(playlist_address(pid), folder, timeout=90)
        self.assert_output(second, ["Oynatma Listesi Başlığı: İki Tur"] + sum(
            (video_lines(v["title"], label) for v, (_, label) in zip(videos, cases)), []))
        self.assertEqual({r["path"] for r in second.records}, {"/youtubei/v1/browse"})
        for name, (data, stamp) in saved.items():
            path = os.path.join(self.cwd, folder, name)
            with open(path, "rb") as f:
                self.assertTrue(f.read() == data, f"{name} changed on the second run")
            self.assertEqual(os.stat(path).st_mtime_ns, stamp, f"{name} was rewritten")


# --- the site as reported up to January 2027: ANDROID's single file may be gone, VISIONOS may be
# outdated at every version we know, the visitor wall may need two fresh visitors, and a text
# the site has not translated comes in English under hl=tr

APP_UNAVAILABLE_TR = "Aşağıdaki içerik bu uygulamada kullanılamıyor."


def cycle_lines(run):
    """The lines each cycle of the dialogue printed after its prompts, one list a cycle."""
    head, tail = ADDRESS_PROMPT, ADDRESS_PROMPT + FAREWELL + "\n"
    assert run.stdout.endswith(tail), run.stdout[-2000:]
    cycles = []
    for text in run.stdout[len(head):-len(tail)].split(ADDRESS_PROMPT):
        assert text.startswith(FOLDER_PROMPT), text[:500]
        cycles.append(text[len(FOLDER_PROMPT):].removesuffix("\n").split("\n"))
    return cycles


def format_tags(path):
    """The title and artist tags ffprobe reads from a file's metadata."""
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist",
                           "-of", "json", path], capture_output=True, text=True, check=True)
    return json.loads(done.stdout).get("format", {}).get("tags", {})


class January2027Test(SiteTest):
    """What the program does on the site as reported to early January 2027. Its slow scenarios
    are the two classes after it, so that they run beside it."""

    def saved_name(self, folder, v):
        """The one file of `folder`, which holds `v`: its name as the program made it."""
        names = os.listdir(os.path.join(self.cwd, folder))
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].endswith(f" [{v['id']}].mp4"), names)
        return names[0]

    def playlist(self, pid, title, videos, **scenario):
        self.load({"videos": videos, **scenario, "playlists": [
            {"id": pid, "title": title, "entries": [v["id"] for v in videos]}]})
        return playlist_address(pid)

    def test_visionos_outdated_at_every_version_gives_way_to_android(self):
        videos = [video(video_id("jstale", n), f"Eskimiş {n}", 40_000 + n) for n in (1, 2, 3)]
        address = self.playlist("PLemuOutdated000001", "Eskimiş Liste", videos,
                                identity={"refuse": {"VISIONOS": "stale"}})
        folder = self.make_folder("eskimis")
        run = self.run_indir(address, folder)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Eskimiş Liste"]
                           + sum((video_lines(v["title"], "360p") for v in videos), []))
        self.assert_files(folder, videos)

        def asked(v):
            return [(r.get("clientName"), r.get("clientVersion"), r["status"])
                    for r in run.player_calls(v["id"])]

        # 1.06, one older version, then ANDROID's single file.
        self.assertEqual(asked(videos[0]), [("VISIONOS", "1.06", 400), ("VISIONOS", "1.04", 400),
                                            ("ANDROID", "21.02.35", 200)])
        second = asked(videos[1])
        self.assertEqual([call for call in second if call[:2] in
                          {("VISIONOS", "1.06"), ("VISIONOS", "1.04")}], [],
                         "a version refused earlier in the run was asked again")
        self.assertEqual(second[-1:], [("ANDROID", "21.02.35", 200)])
        self.assertLessEqual(len(second), 2)
        self.assertEqual(asked(videos[2]), [("ANDROID", "21.02.35", 200)])

    def test_double_visitor_wall_then_each_video_costs_one_call(self):
        videos = [video(video_id("jwall", n), f"Çift Duvar {n}", 30_000 + n) for n in range(1, 6)]
        address = self.playlist("PLemuDoubleWall0001", "Çift Duvar", videos,
                                visitor_wall={"walled": 2, "after": ladder_size(299) // 2})
        folder = self.make_folder("cift-duvar")
        run = self.run_indir(address, folder, timeout=90)
        self.assert_output(run, ["Oynatma Listesi Başlığı: Çift Duvar"]
                           + sum((video_lines(v["title"], "1080p60") for v in videos), []))
        for v in videos:
            self.assert_best(folder, v)

        def asked(calls):
            return [(r.get("clientName"), r.get("visitor_number"), "visitorData" in r)
                    for r in calls]

        # The playlist's page handed out visitor 1; each wall costs a page request sent without
        # a visitor, which hands out the next, and one more VISIONOS call with it.
        first = run.player_calls(videos[0]["id"])
        self.assertEqual(asked(first), [("VISIONOS", 1, True), ("VISIONOS", 2, True),
                                        ("VISIONOS", 3, True)])
        self.assertEqual([(r.get("visitorData"), r["visitor_number"]) for r in run.page_calls()],
                         [(None, 2), (None, 3)])
        self.assertEqual({r.get("url_visitor") for r in run.media()
                          if r.get("refused") == "wall"}, {1, 2})
        # The second video may have been asked ahead, before the wall was met; once the clean
        # visitor is known, it and every later video cost one call, with it.
        known = first[-1]["end_t"]
        ahead = [r for r in run.player_calls(videos[1]["id"]) if r["t"] < known]
        self.assertLessEqual(len(ahead), 1)
        for v in videos[1:]:
            with self.subTest(video=v["title"]):
                calls = [r for r in run.player_calls(v["id"]) if r["t"] >= known]
                self.assertEqual(asked(calls), [("VISIONOS", 3, True)])
        self.assertEqual([r for r in run.player_calls() if r.get("clientName") != "VISIONOS"],
                         [])

    def test_every_way_closed_is_said_and_android_is_not_asked_again(self):
        # Every visitor walled, and ANDROID's single file refused in one of three ways. A later
        # video of the same run that VISIONOS refuses is then not asked of ANDROID, whose file
        # it would have served.
        cases = [  # what becomes of itag 18, the site's reason to quote (None: it gives none)
            ("refused", APP_UNAVAILABLE_TR), ("403", None), ("walled", None)]
        for n, (mode, reason) in enumerate(cases):
            with self.subTest(itag18=mode):
                closed = video(video_id("jshut", n), f"Kapalı {n}", 3 * 1024 * 1024,
                               itag18=mode)
                later = video(video_id("jnext", n), f"Sonraki {n}", 20_000,
                              refuse={"VISIONOS": "unplayable"})
                self.load({"videos": [closed, later],
                           "visitor_wall": {"walled": 100, "after": ladder_size(299) // 2}})
                folders = [self.make_folder(f"kapali-{n}"), self.make_folder(f"sonraki-{n}")]
                run = self.run_indir(watch(closed), folders[0], more=[(watch(later), folders[1])],
                                     timeout=60)
                shut, after = cycle_lines(run)
                self.assertEqual(shut[:3], video_lines(closed["title"], "1080p60")[:3], shut)
                failure = shut[-2]
                self.assertTrue(failure.startswith("Hata oluştu: "), shut)
                self.assertEqual(shut[-1], WARNING)
                self.assertEqual([line for line in shut[3:-2] if not line.startswith("Uyarı: ")],
                                 [], shut)
                self.assertIn("360p", failure)
                if reason:
                    self.assertIn(reason, failure)
                self.assertLessEqual(len(run.player_calls(closed["id"])), 4)
                next_cycle = run.player_calls(later["id"])
                self.assertLessEqual(len([r for r in run.page_calls()
                                          if r["t"] < next_cycle[0]["t"]]), 2)
                self.assertEqual([r.get("clientName") for r in next_cycle], ["VISIONOS"])
                self.assertEqual((len(after), after[-1]), (2, WARNING), after)
                self.assertTrue(after[0].startswith("Hata oluştu: "), after)
                self.assertNotIn(file_name(closed), os.listdir(os.path.join(self.cwd, folders[0])))
                self.assertEqual(os.listdir(os.path.join(self.cwd, folders[1])), [])

    def test_rerun_of_a_playlist_prints_the_titles_its_page_gives(self):
        # A title with characters a file name cannot hold: the rerun knows the video by its id,
        # and its title from the playlist's page, not from the file's name.
        videos = [video(video_id("jtitle", 1), "Merdiven listesi: 1080p60", 20_000),
                  video(video_id("jtitle", 2), 'Soru? "Cevap" | Son', 20_000)]
        address = self.playlist("PLemuTitles00000001", "Başlıklar", videos)
        folder = self.make_folder("basliklar")
        expected = ["Oynatma Listesi Başlığı: Başlıklar"] + sum(
            (video_lines(v["title"], "1080p60") for v in videos), [])
        first = self.run_indir(address, folder)
        self.assert_output(first, expected)
        second = self.run_indir(address, folder)
        self.assert_output(second, expected)
        self.assertEqual({r["path"] for r in second.records}, {"/youtubei/v1/browse"})

    def test_rerun_of_one_video_takes_its_title_from_the_file_else_one_player_call(self):
        title = "Merdiven listesi: 1080p60"
        cases = [  # name, video options, label, player calls of the rerun
            ("joined, carrying its title", {}, "1080p60", 0),
            # The site's single file is kept as it came: it carries no title.
            ("the site's single file", {"progressive_media": True, "token_wall": {
                "identity": "VISIONOS", "after": ladder_size(299) // 2}}, "360p", 1),
        ]
        for n, (name, options, label, calls) in enumerate(cases):
            with self.subTest(name):
                v = video(video_id("jonce", n), title, 20_000, **options)
                self.load({"videos": [v]})
                folder = self.make_folder(f"bir-kez-{n}")
                first = self.run_indir(watch(v), folder)
                if label == "360p":
                    self.assert_output(first, fallback_lines(title, "1080p60"))
                    with open(os.path.join(self.cwd, folder, self.saved_name(folder, v)),
                              "rb") as f:
                        self.assertTrue(f.read() == es.file_bytes(WORLD.site.files[(v["id"], 18)]),
                                        "the site's single file was not saved as it came")
                else:
                    self.assert_output(first, video_lines(title, label))
                second = self.run_indir(watch(v), folder)
                self.assert_output(second, video_lines(title, label))
                self.assertEqual(len(second.player_calls()), calls)
                self.assertEqual(second.media(), [])

    def test_joined_file_carries_title_and_channel(self):
        v = video(video_id("jtags", 1), "Başlık: Şarkı (Canlı) \U0001F3B5", 20_000,
                  author="Emu Kanalı — Türkçe")
        self.load({"videos": [v]})
        folder = self.make_folder("etiketler")
        run = self.run_indir(watch(v), folder)
        self.assert_output(run, video_lines(v["title"], "1080p60"))
        name = self.saved_name(folder, v)
        self.assert_best(folder, v, name=name)
        self.assertEqual(format_tags(os.path.join(self.cwd, folder, name)),
                         {"title": v["title"], "artist": v["author"]})


class January2027RateLimitTest(SiteTest):
    """Slow: "try again later" in English to a Turkish request is waited out (tens of seconds)."""

    def test_try_again_later_in_english_under_turkish_is_waited_out(self):
        # The site has not translated this text: it comes in English to a Turkish request.
        v = video(video_id("jlater", 1), "Sonra Gel", 20_000)
        self.load({"videos": [v], "untranslated": [es.TRY_LATER],
                   "try_again_later": {"player_calls": [1]}})
        folder = self.make_folder("sonra")
        run = self.run_indir(watch(v), folder, timeout=90)
        self.assert_output(run, video_lines(v["title"], "1080p60"))
        self.assert_best(folder, v)
        calls = run.player_calls()
        self.assertEqual(calls[0].get("reason"), "This content isn't available, try again later")
        self.assertEqual([r.get("clientName") for r in calls], ["VISIONOS", "VISIONOS"])
        self.assert_waited_out(calls[0], calls[1])


class January2027PageFailureTest(SiteTest):
    """Slow: a page that fails to hand out a fresh visitor identity (up to a stall's wait)."""

    def test_a_fresh_visitor_that_cannot_be_had_is_no_reason_to_fail(self):
        # The first visitor is walled; the page that would hand out a fresh one fails. The
        # player is asked without a visitor, and the one its answer hands out is clean.
        cases = [  # how the page fails, seconds the whole run may take
            ("reset", 45), ("silent", 60), (500, 60)]
        for n, (fault, within) in enumerate(cases):
            with self.subTest(next_fault=fault):
                v = video(video_id("jpage", n), f"Sayfasız {n}", 20_000)
                self.load({"videos": [v], "next_fault": fault,
                           "visitor_wall": {"after": ladder_size(299) // 2}})
                folder = self.make_folder(f"sayfasiz-{n}")
                run = self.run_indir(watch(v), folder, timeout=within)
                self.assert_output(run, video_lines(v["title"], "1080p60"))
                self.assert_best(folder, v)
                pages = run.page_calls()
                self.assertTrue(pages, "no page was asked for a fresh visitor")
                self.assertEqual({r.get("fault") for r in pages}, {fault})
                calls = run.player_calls()
                self.assertEqual([(r.get("clientName"), r.get("visitor_number")) for r in calls],
                                 [("VISIONOS", 1), ("VISIONOS", 2)])
                self.assertNotIn("visitorData", calls[1], "the walled visitor was sent again")


def delivered(record):
    """The inclusive byte span a media answer delivered, or None when it sent no bytes."""
    if "range" not in record or not record.get("bytes"):
        return None
    return record["range"][0], record["range"][0] + record["bytes"] - 1


def served_whole(record):
    """True for a media answer that delivered every byte it was asked for."""
    span = range_of(record)
    return (record["status"] // 100 == 2 and span is not None and span[1] is not None
            and record.get("bytes") == span[1] - span[0] + 1)


def overlaps(a, b):
    """Whether two inclusive byte spans share a byte."""
    return a[0] <= b[1] and b[0] <= a[1]


def recorded_ranges(folder):
    """The byte ranges [start, end) that the resume record beside a download holds as done."""
    for name in os.listdir(folder):
        if not name.endswith(".part.ranges"):
            continue
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        if len(lines) < 5 or lines[0] != "indir ranges 2" or lines[-1] != "end":
            return []
        return [tuple(int(n) for n in line.split()) for line in lines[4:-1]
                if not line.startswith("boot ")]
    return []


def test_classes():
    """The names of the scenario classes of the script being run, in file order."""
    script = sys.modules["__main__"]
    found = unittest.defaultTestLoader.loadTestsFromModule(script)
    names = {type(test).__name__ for suite in found for test in suite}
    return [name for name, value in vars(script).items() if name in names
            and isinstance(value, type) and value.__module__ == script.__name__]


def main():
    """Runs the scenarios of the script being run (this one, or one that imports it), or with
    --list-classes prints the names of its classes, one a line: CTest runs each class apart."""
    global INDIR, WORLD, WINE
    args = sys.argv[1:]
    if args == ["--list-classes"]:
        print("\n".join(test_classes()))
        return 0
    WINE = args[:1] == ["--wine"]
    args = args[1:] if WINE else args
    if not args or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    if WINE:
        # The prefix that make test-windows uses, beside the build, unless one is given.
        os.environ.setdefault("WINEPREFIX",
                              os.path.join(os.path.dirname(os.path.abspath(args[0])), "wine"))
    if not os.environ.get(IN_NAMESPACE):
        return reexec_in_namespace(["--wine"] * WINE + [os.path.abspath(args[0])] + args[1:])
    INDIR = args[0]
    if not os.access(INDIR, os.R_OK if WINE else os.X_OK):
        print(f"FAIL: {INDIR} is not an executable", file=sys.stderr)
        return 1
    WORLD = World()
    try:
        loader = WindowsSelection() if WINE else unittest.defaultTestLoader
        program = unittest.main(argv=[sys.argv[0]] + args[1:], testLoader=loader, exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        WORLD.close()


if __name__ == "__main__":
    sys.exit(main())
