#!/usr/bin/python3
"""Whole-program tests: the binary when the network is hostile or the user stops it.

Usage: hostile_net_test.py PATH_TO_INDIR [unittest options]

Runs in the namespace of site_e2e_test.py against its emulated site. A stop signal in the middle
of a download must leave a record that the next run resumes from; a site that does not answer,
or answers with a certificate we cannot trust, must be reported within seconds, naming the wait
the user really had.
"""

import contextlib
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import site_e2e_test as e2e

STOPPED = "İndirme durduruldu; bir dahaki sefere kaldığı yerden devam edecek."
CONNECT_SECONDS = 7  # the program's connect deadline, lookup and handshake included
OFFLINE_TOLD = 10  # seconds from the folder's answer to the news that nothing answers, at most
NO_ANSWER_WAITED = 30  # "nothing answered" waited out, once the site has answered in this run
SITE_HOSTS = sorted(e2e.API_HOSTS)


@contextlib.contextmanager
def hosts_pointing(names, address):
    """/etc/hosts sends `names` to `address` (None: leaves them out) while the block runs, or
    until the function it yields is called. The file is rewritten in place: the namespace sees
    it through a bind mount."""
    path = os.path.join(e2e.WORLD.tmp, "hosts")
    with open(path) as f:
        saved = f.read()
    lines = [line for line in saved.splitlines() if line.split()[-1] not in names]
    with open(path, "w") as f:
        f.write("\n".join(lines + [f"{address} {name}" for name in names if address]) + "\n")

    def restore():
        with open(path, "w") as f:
            f.write(saved)

    try:
        yield restore
    finally:
        restore()


@contextlib.contextmanager
def mounted_over(target, text):
    """`target` reads `text` while the block runs."""
    with tempfile.NamedTemporaryFile("w", dir=e2e.WORLD.tmp, delete=False) as f:
        f.write(text)
    e2e.sh("mount", "--bind", f.name, target)
    try:
        yield
    finally:
        e2e.sh("umount", target)
        os.unlink(f.name)


@contextlib.contextmanager
def silent_listener(address, port, kind=socket.SOCK_STREAM):
    """A socket on `address`:`port` that takes connections (or datagrams) and never answers."""
    sock = socket.socket(socket.AF_INET, kind)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    if kind == socket.SOCK_STREAM:
        sock.listen(16)
    try:
        yield
    finally:
        sock.close()


def asked_name(query):
    """The name a DNS query asks for, and where its question ends."""
    labels, at = [], 12
    while at < len(query) and query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
        at += 1 + query[at]
    return ".".join(labels), at + 5  # the name's last zero, its type and its class


@contextlib.contextmanager
def name_server_knowing_nothing(address, on_query):
    """A name server on `address`:53 that answers every query at once with "no such name",
    then calls `on_query(name)`."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    sock.settimeout(0.05)
    done = threading.Event()

    def serve():
        while not done.is_set():
            try:
                query, peer = sock.recvfrom(512)
            except TimeoutError:
                continue
            name, end = asked_name(query)
            # The same id and question; a response, recursion available, NXDOMAIN.
            sock.sendto(query[:2] + b"\x81\x83" + query[4:6] + bytes(6) + query[12:end], peer)
            on_query(name)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()
        sock.close()


@contextlib.contextmanager
def untrusted_server(address, names):
    """A TLS server on `address`:443 for `names` whose certificate comes from a CA the program
    does not trust; yields a list that counts the connections it took."""
    folder = tempfile.mkdtemp(dir=e2e.WORLD.tmp)
    _, cert, key = e2e.test_ca.make_certificates(folder, ["DNS:" + n for n in names],
                                                 "a stranger's CA")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 443))
    listener.listen(16)
    connections = []

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            connections.append(conn.getpeername())
            with conn:
                try:
                    context.wrap_socket(conn, server_side=True).close()
                except (OSError, ssl.SSLError):
                    pass

    threading.Thread(target=serve, daemon=True).start()
    try:
        yield connections
    finally:
        listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        listener.close()


class StopSignals(e2e.SiteTest):
    def run_until_signal(self, address, folder, signum, when):
        """Runs the program on `address` into `folder` and sends `signum` once `when()` holds;
        returns (exit status, stdout, the recorded ranges just before the signal, the seconds
        from the signal to the end)."""
        with open(f"{self.box}.in", "w+b") as stdin, open(f"{self.box}.out", "w+b") as out:
            stdin.write(f"{address}\n{folder}\nq\n".encode())
            stdin.seek(0)
            proc = subprocess.Popen([e2e.INDIR], cwd=self.cwd, env=e2e.WORLD.env, stdin=stdin,
                                    stdout=out, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while proc.poll() is None and not when() and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertIsNone(proc.poll(), "the program ended before the moment to stop it")
            if not when():
                proc.kill()
                proc.wait()
                self.fail(f"the moment to stop it never came:\n{self.read_back(out)}")
            before = e2e.recorded_ranges(os.path.join(self.cwd, folder))
            proc.send_signal(signum)
            sent = time.monotonic()
            try:
                status = proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                self.fail(f"the program still ran 5 s after signal {signum}")
            return status, self.read_back(out), before, time.monotonic() - sent

    def test_a_stopped_download_keeps_what_arrived_and_the_rerun_fetches_the_rest(self):
        for n, signum in enumerate((signal.SIGINT, signal.SIGTERM, signal.SIGHUP), 1):
            with self.subTest(signal=signum.name):
                v = e2e.video(e2e.video_id("stop", n), f"Durdurulan {n}", 40_000_000)
                self.load({"videos": [v], "ranged_pace": 8_000_000, **e2e.VISIONOS_REFUSED})
                folder = self.make_folder(f"durdur{n}")
                where = os.path.join(self.cwd, folder)

                def arriving():
                    return sum(end - start for start, end in e2e.recorded_ranges(where)) > 0

                status, out, before, _ = self.run_until_signal(e2e.watch(v), folder, signum,
                                                               arriving)
                self.assertEqual(status, 128 + signum, out)
                self.assertEqual(out.splitlines()[-1], STOPPED)
                self.assertNotIn(e2e.file_name(v), os.listdir(where))
                done = e2e.recorded_ranges(where)
                held = sum(end - start for start, end in done)
                # The stop records what arrived since the last regular record (FetchRunTest
                # shows those bytes; here a busy machine may have brought none).
                self.assertGreaterEqual(held, sum(end - start for start, end in before))
                self.wait_for_the_site()  # the answers cut short by the stop are logged
                self.check_request_rules(e2e.Run(status, out, "", self.new_records()))

                rerun = self.run_indir(e2e.watch(v), folder)
                self.assert_output(rerun, e2e.video_lines(v["title"]))
                self.assert_files(folder, [v])
                fetched = [e2e.range_of(r) for r in rerun.media(2) if e2e.range_of(r) != (0, 0)]
                again = [f for f in fetched for start, end in done
                         if e2e.overlaps(f, (start, end - 1))]
                self.assertEqual(again, [], f"the rerun fetched bytes on record: {done}")
                self.assertEqual(sum(b - a + 1 for a, b in fetched), v["size"] - held)

    def test_a_stop_is_heard_while_the_site_keeps_an_answer_back(self):
        cases = [  # name, video, what the site keeps back, a record written meanwhile
            # A 403 early on: the program asks the player for a fresh address (its third
            # call, after VISIONOS refused and ANDROID answered), which hangs while the ranges
            # already under way arrive and are recorded.
            ("a fresh address", e2e.video(e2e.video_id("renew", 1), "Yenilenen", 12_000_000,
                                          fault_403_after=1),
             {"player_calls": [3]}, True),
            # No contentLength: the program asks for byte 0 first to learn the size.
            ("the size probe", e2e.video(e2e.video_id("probe", 1), "Boyu Sorulan", 3_000_000,
                                         content_length=False),
             {"probe": True}, False),
        ]
        self.addCleanup(e2e.WORLD.site.release)
        for n, (name, v, hold, recording) in enumerate(cases, 1):
            with self.subTest(name):
                self.load({"videos": [v], "ranged_pace": 2_000_000, "hold": hold,
                           **e2e.VISIONOS_REFUSED})
                folder = self.make_folder(f"bekleyen{n}")
                where = os.path.join(self.cwd, folder)

                at_hold = []  # the record when the site began to keep the answer back

                def kept_back():
                    if e2e.WORLD.site.held() == 0:
                        return False
                    at_hold[:] = at_hold or [e2e.recorded_ranges(where)]
                    return not recording or e2e.recorded_ranges(where) != at_hold[0]

                status, out, before, took = self.run_until_signal(
                    e2e.watch(v), folder, signal.SIGINT, kept_back)
                self.assertEqual((status, out.splitlines()[-1:]), (128 + signal.SIGINT, [STOPPED]),
                                 out)
                self.assertLess(took, 2.5, "the stop waited for the site's answer")
                held = e2e.recorded_ranges(where)
                self.assertGreaterEqual(sum(b - a for a, b in held), sum(b - a for a, b in before))
                e2e.WORLD.site.release()
                self.wait_for_the_site()
                self.check_request_rules(e2e.Run(status, out, "", self.new_records()))
                rerun = self.run_indir(e2e.watch(v), folder)
                self.assert_output(rerun, e2e.video_lines(v["title"]))
                self.assert_files(folder, [v])


class NothingAnswers(e2e.SiteTest):
    """Nothing answers before the site has answered once: the user hears it within seconds."""

    @e2e.on_windows
    def test_the_user_hears_within_seconds_naming_the_wait(self):
        v = e2e.video(e2e.video_id("mute", 1), "Sessiz", 5000)
        self.load({"videos": [v]})
        connect_timeout = (rf"www\.youtube\.com sunucusuna {CONNECT_SECONDS} saniyede "
                           r"bağlanılamadı \(.+\)")
        cases = [  # name, where the site's names lead, the world there, the line, seconds
            # No route to the address: the failure is at once.
            ("no route", "10.255.255.1", contextlib.nullcontext(),
             r"www\.youtube\.com sunucusuna bağlanılamadı \(.+\)", (0, 3)),
            # The program waits out its deadline, as the line says, and not much more.
            ("a handshake that never ends", "127.0.0.3", silent_listener("127.0.0.3", 443),
             connect_timeout, (CONNECT_SECONDS, OFFLINE_TOLD)),
            ("a name server that never answers", None, self.silent_name_server(),
             connect_timeout, (CONNECT_SECONDS, OFFLINE_TOLD)),
        ]
        for name, address, world, error, (least, most) in cases:
            with self.subTest(name):
                with hosts_pointing(SITE_HOSTS, address), world:
                    # From before the program starts: its answers are all in its input at once.
                    started = time.monotonic()
                    run = self.run_indir(e2e.watch(v), self.make_folder(f"sessiz{len(name)}"))
                    took = time.monotonic() - started
                self.assert_output(run, e2e.failure_lines(error))
                self.assertTrue(least <= took < most, f"told after {took:.2f} s")
                self.assertEqual(run.records, [])

    @contextlib.contextmanager
    def silent_name_server(self):
        """Names outside /etc/hosts are asked of a server that never answers; the resolver would
        wait longer than the program does."""
        with silent_listener("127.0.0.4", 53, socket.SOCK_DGRAM), \
                mounted_over("/etc/resolv.conf", "nameserver 127.0.0.4\noptions timeout:30\n"):
            yield

    def test_an_untrusted_certificate_is_reported_at_once(self):
        v = e2e.video(e2e.video_id("cert", 1), "Sertifika", 50_000)
        self.load({"videos": [v], **e2e.VISIONOS_REFUSED})
        cases = [
            ("the site", SITE_HOSTS, r"www\.youtube\.com", 1),
            # The player answer comes; every media connection meets the stranger.
            ("the video server", e2e.es.MEDIA_HOSTS, r"rr\d---sn-emu\d\.googlevideo\.com", 4),
        ]
        for name, names, host, most_connections in cases:
            with self.subTest(name):
                with hosts_pointing(names, "127.0.0.5"), \
                        untrusted_server("127.0.0.5", names) as connections:
                    started = time.monotonic()
                    run = self.run_indir(e2e.watch(v), self.make_folder(f"sertifika{len(name)}"))
                    took = time.monotonic() - started
                lines = e2e.video_lines(v["title"])[:3] if "video" in name else []
                self.assert_output(run, lines + e2e.failure_lines(
                    host + r" sunucusunun güvenlik sertifikası doğrulanamadı \(.+\)"))
                self.assertLess(took, 3, "the failure was retried")
                self.assertLessEqual(len(connections), most_connections)


class BlipsWaitedOut(e2e.SiteTest):
    """Once the site has answered in this run, nothing answering is a blip, waited out for a
    while (NO_ANSWER_WAITED)."""

    def test_a_lookup_failing_once_the_site_has_answered_is_waited_out(self):
        # The second video's server (rr2) does not resolve as its download starts; the site
        # has answered the playlist and the first video by then. For a blip the name comes
        # back once the program has been told it does not exist; an outage lasts.
        videos = [e2e.video(e2e.video_id("blip", n), f"Kesinti {n}", 300_000 + n)
                  for n in (1, 2, 3)]
        blipped = e2e.es.MEDIA_HOSTS[1]
        pid = "PLemuBlip0000000001"
        lines = [e2e.video_lines(v["title"]) for v in videos]
        cases = [  # name, the name comes back, output, seconds from the first failed lookup
            ("a blip", True, sum(lines, []), (0, 10)),
            ("an outage", False, lines[0] + lines[1][:3] + e2e.failure_lines(
                re.escape(blipped) + " adresi bulunamadı.*"), (NO_ANSWER_WAITED, 50)),
        ]
        for n, (name, comes_back, expected, (least, most)) in enumerate(cases, 1):
            with self.subTest(name):
                self.load({"videos": videos, **e2e.VISIONOS_REFUSED, "playlists": [
                    {"id": pid, "title": "Kesintili Liste",
                     "entries": [v["id"] for v in videos]}]})
                failed = []  # when the program was told the name does not exist

                def told(name):
                    if name == blipped:
                        failed.append(time.monotonic())
                        if comes_back:
                            restore()

                with hosts_pointing([blipped], None) as restore, \
                        mounted_over("/etc/resolv.conf", "nameserver 127.0.0.4\n"), \
                        name_server_knowing_nothing("127.0.0.4", told):
                    run = self.run_indir(e2e.playlist_address(pid),
                                         self.make_folder(f"kesinti{n}"), timeout=90)
                self.assertTrue(failed, "the name never failed to resolve")
                self.assert_output(run, ["Oynatma Listesi Başlığı: Kesintili Liste"] + expected)
                self.assert_files(f"kesinti{n}", videos if comes_back else videos[:1])
                took = time.monotonic() - failed[0]
                self.assertTrue(least <= took < most, f"ended {took:.1f} s after the lookup")


if __name__ == "__main__":
    sys.exit(e2e.main())
