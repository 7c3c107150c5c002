#!/usr/bin/python3
"""Checks of the emulated site itself: the site states it presents, the token and visitor
walls, the "try again later" counting, the playlists' stated counts and the media files it serves.

Runs in-process (no network namespace): python3 tests/program/site/emulated_site_test.py
One case starts the HTTPS server on a free local port to see a range cut short by the wall.
"""

import concurrent.futures
import http.client
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import emulated_site as es  # noqa: E402
import make_media  # noqa: E402

IP = "127.0.0.1"
UA = "test-agent/1.0"
VERSIONS = {"VISIONOS": "1.06", "ANDROID": "21.02.35", "ANDROID_VR": "1.65.10",
            "WEB": "2.20260831.01.00", "MWEB": "2.20260901.01.00", "IOS": "20.10.4"}
ADAPTIVE_ITAGS = [137, 248, 134, 243, 140, 251]
WITH_URL_2026_09 = [248, 134, 243, 140, 251]  # 137 only in the site's newer streaming mode
H264_2026_11 = [299, 137, 298, 136, 135, 134, 133, 160]
OTHERS_2026_11 = [303, 399, 248, 302, 398, 247, 244, 397, 243, 396, 395, 394, 249, 250, 251]


def video(vid, **extra):
    return {"id": vid, "title": f"Başlık {vid}", "size": 5000, "seed": 9, **extra}


def ask_player(site, vid, name, version=None, visitor="Cgtvisitor", hl="tr"):
    """(http status, answer, log note) of a player call; visitor=None asks without one, and
    the site hands out a new one as the Handler would."""
    if visitor is None:
        visitor = site.visitor_for(None)
    body = {"context": {"client": {"clientName": name, "clientVersion":
                                   version or VERSIONS.get(name, "1.0"), "hl": hl}},
            "videoId": vid}
    note = {}
    status, answer, issued = site.player_answer(body, visitor, None, UA, IP, note)
    return status, answer, note


def formats_of(answer, itag=None):
    data = answer.get("streamingData", {})
    found = data.get("formats", []) + data.get("adaptiveFormats", [])
    return found if itag is None else next((f for f in found if f["itag"] == itag), None)


def media_request(site, url, range_header=None, query_range=None, ua=UA):
    parts = urllib.parse.urlsplit(url)
    q = {k: v[0] for k, v in urllib.parse.parse_qs(parts.query).items()}
    if query_range:
        q["range"] = query_range
    return site.media_answer(q, parts.hostname, ua, IP, range_header)


def fetch_all(site, url, size, chunk):
    """Every byte of `url`, asked for in ranges of `chunk` bytes."""
    data = b""
    for start in range(0, size, chunk):
        plan = media_request(site, url, f"bytes={start}-{min(size, start + chunk) - 1}")
        assert plan["status"] == 206, plan
        data += site.media_data(plan["url"], plan["start"], plan["stop"])
    return data


def top_boxes(data):
    """The names of the top-level MP4 boxes, in order, and each one's payload."""
    boxes, pos = [], 0
    while pos + 8 <= len(data):
        size, name = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[pos + 8:pos + 16])[0], 16
        if size < header:
            raise ValueError(f"bad box size at {pos}")
        boxes.append((name.decode("latin-1"), data[pos + header:pos + size]))
        pos += size
    if pos != len(data):
        raise ValueError("trailing bytes after the last box")
    return boxes


def ffprobe(data):
    with tempfile.NamedTemporaryFile(suffix=".mp4") as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_type,codec_name,profile,width,height,channels,"
                              "avg_frame_rate,has_b_frames,bit_rate",
                              "-of", "json", f.name], capture_output=True, text=True)
    if out.returncode != 0:
        raise AssertionError(f"ffprobe refused the file: {out.stderr}")
    return json.loads(out.stdout)["streams"]


class SiteStates(unittest.TestCase):
    def test_what_each_identity_gets_in_2026_09(self):
        site = es.Site({"site": "2026-09", "videos": [video("vid00000001")]})
        _, visionos, _ = ask_player(site, "vid00000001", "VISIONOS")
        self.assertEqual(visionos["playabilityStatus"]["status"], "OK")
        self.assertNotIn("formats", visionos["streamingData"], "VISIONOS listed itag 18")
        self.assertEqual([f["itag"] for f in formats_of(visionos)], ADAPTIVE_ITAGS)
        self.assertEqual([f["itag"] for f in formats_of(visionos) if "url" in f],
                         WITH_URL_2026_09)
        picture = formats_of(visionos, 134)
        self.assertEqual((picture["mimeType"], picture["width"], picture["height"],
                          picture["qualityLabel"]),
                         ('video/mp4; codecs="avc1.4d401e"', 640, 360, "360p"))
        self.assertEqual(formats_of(visionos, 140)["mimeType"], 'audio/mp4; codecs="mp4a.40.2"')

        _, android, _ = ask_player(site, "vid00000001", "ANDROID")
        progressive = android["streamingData"]["formats"]
        self.assertEqual([f["itag"] for f in progressive], [18])
        self.assertIn("url", progressive[0])
        self.assertEqual(progressive[0]["contentLength"], "5000")
        self.assertEqual(media_request(site, progressive[0]["url"], "bytes=0-4999")["stop"],
                         5000)
        for fmt in [f for f in android["streamingData"]["adaptiveFormats"] if "url" in f]:
            with self.subTest(android_itag=fmt["itag"]):
                plan = media_request(site, fmt["url"], "bytes=0-0")
                self.assertEqual((plan["status"], plan["refused"]), (403, "token"))

        for version in ("1.65.10", "1.43.32", "99.0"):
            with self.subTest(android_vr=version):
                status, answer, _ = ask_player(site, "vid00000001", "ANDROID_VR", version)
                self.assertEqual(status, 200)
                self.assertEqual(answer["playabilityStatus"]["status"], "LOGIN_REQUIRED")
                self.assertEqual(answer["playabilityStatus"]["reason"],
                                 "Bot olmadığınızı onaylamak için oturum açın")
        for name in ("WEB", "MWEB", "IOS", "TVHTML5"):
            with self.subTest(cipher_only=name):
                _, answer, _ = ask_player(site, "vid00000001", name)
                self.assertTrue(formats_of(answer))
                self.assertFalse([f for f in formats_of(answer) if "url" in f])

    def test_video_options_in_2026_09(self):
        cases = [  # name, video options, identity, itags with a url, itags listed without
            ("no itag 18", {"progressive": False}, "ANDROID", WITH_URL_2026_09, [137]),
            ("no contentLength", {"content_length": False}, "ANDROID",
             [18] + WITH_URL_2026_09, [137]),
            ("no AAC", {"no_aac": True}, "VISIONOS", [248, 134, 243], [137, 251]),
            ("no AAC", {"no_aac": True}, "ANDROID", [18, 248, 134, 243], [137, 251]),
            ("no adaptive", {"adaptive": False}, "VISIONOS", [], []),
        ]
        for name, options, identity, with_url, without_url in cases:
            with self.subTest(name, identity=identity):
                site = es.Site({"site": "2026-09", "videos": [video("vid00000002", **options)]})
                _, answer, _ = ask_player(site, "vid00000002", identity)
                self.assertEqual(answer["playabilityStatus"]["status"], "OK")
                listed = formats_of(answer)
                self.assertEqual([f["itag"] for f in listed if "url" in f], with_url)
                self.assertEqual([f["itag"] for f in listed if "url" not in f
                                  and "signatureCipher" not in f], without_url)
                if 18 in with_url:
                    self.assertEqual("contentLength" in formats_of(answer, 18),
                                     options.get("content_length", True))

    def test_refusal_options_still_apply(self):
        site = es.Site({"site": "2026-09", "videos": [video("vid00000003")],
                        "identity": {"refuse": {"ANDROID_VR": "403"},
                                     "stale_versions": {"ANDROID": ["19.44.38"]}}})
        self.assertEqual(ask_player(site, "vid00000003", "ANDROID_VR")[0], 403)
        self.assertEqual(ask_player(site, "vid00000003", "ANDROID", "19.44.38")[0], 400)
        self.assertEqual(ask_player(site, "vid00000003", "ANDROID")[0], 200)
        first = es.Site({"site": "2026-09", "videos": [video("vid00000003")],
                         "identity": {"refuse_first": "403"}})
        # The refusal goes to the first identity that could get plain urls, not to WEB.
        self.assertEqual(ask_player(first, "vid00000003", "WEB")[0], 200)
        self.assertEqual(ask_player(first, "vid00000003", "VISIONOS")[0], 403)
        self.assertEqual(ask_player(first, "vid00000003", "ANDROID")[0], 200)

    def test_the_newest_state_is_the_default_and_classic_stays(self):
        self.assertEqual(es.DEFAULT_SITE, "2026-11")
        self.assertEqual(es.Site().preset, "2026-11")
        site = es.Site({"site": "classic", "videos": [video("vid00000004")]})
        for name in ("VISIONOS", "ANDROID", "ANDROID_VR"):
            with self.subTest(name):
                _, answer, _ = ask_player(site, "vid00000004", name)
                self.assertEqual([f["itag"] for f in formats_of(answer) if "url" in f],
                                 [18, 140])
        with self.assertRaises(ValueError):
            es.Site({"site": "2027-01"})

    def test_example_scenario_loads(self):
        with open(os.path.join(HERE, "example_scenario.json"), encoding="utf-8") as f:
            site = es.Site(json.load(f))
        self.assertTrue(site.videos and site.playlists)


class SiteOfNovember(unittest.TestCase):
    """2026-11: VISIONOS lists the whole ladder with plain urls; H.264 and AAC are real."""

    def test_what_each_identity_gets(self):
        site = es.Site({"videos": [video("vid00000060")]})
        _, visionos, _ = ask_player(site, "vid00000060", "VISIONOS")
        self.assertNotIn("formats", visionos["streamingData"], "VISIONOS listed itag 18")
        listed = formats_of(visionos)
        self.assertTrue(all("url" in f for f in listed))
        self.assertEqual([f["itag"] for f in listed if "avc1" in f["mimeType"]], H264_2026_11)
        self.assertEqual([f["itag"] for f in listed if f["itag"] not in H264_2026_11],
                         [303, 399, 248, 302, 398, 247, 244, 397, 243, 396, 395, 394, 139, 140,
                          249, 250, 251])
        rows = {f["itag"]: (f["mimeType"], f["qualityLabel"], f["width"], f["height"], f["fps"])
                for f in listed if "avc1" in f["mimeType"]}
        self.assertEqual(rows[299], ('video/mp4; codecs="avc1.64002a"', "1080p60", 1920, 1080,
                                     60))
        self.assertEqual(rows[136], ('video/mp4; codecs="avc1.64002a"', "720p", 1280, 720, 30))
        self.assertEqual(rows[133], ('video/mp4; codecs="avc1.4d401e"', "240p", 426, 240, 30))
        for itag in H264_2026_11 + [139, 140]:
            with self.subTest(real_file=itag):
                fmt = formats_of(visionos, itag)
                self.assertEqual(int(fmt["contentLength"]),
                                 os.path.getsize(site.files[("vid00000060", itag)]))

        _, android, _ = ask_player(site, "vid00000060", "ANDROID")
        self.assertEqual([f["itag"] for f in android["streamingData"]["formats"]], [18])
        self.assertEqual(media_request(site, formats_of(android, 18)["url"],
                                       "bytes=0-4999")["stop"], 5000)
        for itag in (299, 134, 140):
            with self.subTest(android_itag=itag):
                plan = media_request(site, formats_of(android, itag)["url"], "bytes=0-0")
                self.assertEqual((plan["status"], plan["refused"]), (403, "token"))

    def test_video_options(self):
        cases = [  # video options, H.264 itags listed, AAC itags listed, size of 299 or 137
            ({}, H264_2026_11, [139, 140], (1920, 1080)),
            ({"h264_max": 480}, [135, 134, 133, 160], [139, 140], None),
            ({"h264_max": "720p"}, [136, 135, 134, 133, 160], [139, 140], None),
            ({"h264_max": "720p60"}, [298, 136, 135, 134, 133, 160], [139, 140], None),
            ({"h264_max": "1080p", "vertical": True}, [137, 136, 135, 134, 133, 160],
             [139, 140], (1080, 1920)),
            ({"no_140": True}, H264_2026_11, [139], (1920, 1080)),
            ({"no_aac": True}, H264_2026_11, [], (1920, 1080)),
            ({"adaptive": False}, [], [], None),
        ]
        for options, h264, aac, top_size in cases:
            with self.subTest(**options):
                site = es.Site({"videos": [video("vid00000061", **options)]})
                _, answer, _ = ask_player(site, "vid00000061", "VISIONOS")
                listed = formats_of(answer)
                self.assertEqual([f["itag"] for f in listed if "avc1" in f["mimeType"]], h264)
                self.assertEqual([f["itag"] for f in listed if "mp4a" in f["mimeType"]], aac)
                if options.get("adaptive", True):
                    # AV1 and VP9 reach 1080p whatever the H.264 ladder does.
                    self.assertIn(399, [f["itag"] for f in listed])
                    self.assertIn(303, [f["itag"] for f in listed])
                if top_size:
                    top = listed[0] if h264[0] == 299 else formats_of(answer, h264[0])
                    self.assertEqual((top["width"], top["height"]), top_size)
                    streams = ffprobe(es.file_bytes(site.files[("vid00000061", top["itag"])]))
                    self.assertEqual((streams[0]["width"], streams[0]["height"]), top_size)

    def test_refusals_of_visionos_in_the_language_asked(self):
        cases = [  # mode, version, hl, http status, playability status, reason
            ("403", "1.06", "tr", 403, None, None),
            ("stale", "1.06", "tr", 400, None, None),
            ("stale", "1.02", "tr", 400, None, None),
            ("bot", "1.06", "tr", 200, "LOGIN_REQUIRED",
             "Bot olmadığınızı onaylamak için oturum açın"),
            ("unplayable", "1.06", "tr", 200, "UNPLAYABLE",
             "Video sahibi, diğer uygulamalarda oynatmayı devre dışı bıraktı"),
            ("unplayable", "1.06", "en", 200, "UNPLAYABLE",
             "Playback on other apps has been disabled by the video owner"),
        ]
        for mode, version, hl, code, status, reason in cases:
            with self.subTest(mode=mode, version=version, hl=hl):
                site = es.Site({"videos": [video("vid00000062")],
                                "identity": {"refuse": {"VISIONOS": mode}}})
                got, answer, _ = ask_player(site, "vid00000062", "VISIONOS", version, hl=hl)
                self.assertEqual(got, code)
                if status:
                    self.assertEqual((answer["playabilityStatus"]["status"],
                                      answer["playabilityStatus"]["reason"]), (status, reason))
                self.assertEqual(ask_player(site, "vid00000062", "ANDROID")[0], 200)


class VisitorWall(unittest.TestCase):
    """Media urls of VISIONOS for the first visitors handed out stop at a byte position; a
    later visitor's urls are served to the end."""

    def plans(self, site, identity, visitor, itag=299):
        """The answers to a range before the wall and one after it, for a url issued now."""
        _, answer, _ = ask_player(site, "vid00000070", identity, visitor=visitor)
        url = formats_of(answer, itag)["url"]
        return [(p["status"], p["refused"]) for p in
                (media_request(site, url, r) for r in ("bytes=0-999", "bytes=3000-3999"))]

    def test_which_visitors_are_walled(self):
        served, walled = [(206, None), (206, None)], [(206, None), (403, "wall")]
        cases = [  # wall, (identity, visitor: None for a new one, or the number of one
                   # handed out earlier) and the answers, in order
            ({"after": 2000}, [("VISIONOS", None, walled), ("VISIONOS", 1, walled),
                               ("VISIONOS", None, served), ("ANDROID", 1, None)]),
            ({"after": 2000, "walled": 2}, [("VISIONOS", None, walled),
                                            ("VISIONOS", None, walled),
                                            ("VISIONOS", None, served)]),
            ({"after": 2000, "walled": 0, "visitors": ["CgtNamed"]},
             [("VISIONOS", None, served), ("VISIONOS", "CgtNamed", walled)]),
        ]
        for wall, calls in cases:
            with self.subTest(**wall):
                site = es.Site({"videos": [video("vid00000070")], "visitor_wall": wall})
                for identity, visitor, expected in calls:
                    if isinstance(visitor, int):
                        visitor = site.visitors[visitor - 1]
                    elif visitor:
                        site.visitors.append(visitor)  # as if the site had handed it out
                    if identity == "ANDROID":
                        self.assertEqual(self.plans(site, identity, visitor, 18), served)
                    else:
                        self.assertEqual(self.plans(site, identity, visitor), expected,
                                         (identity, visitor))

    def test_a_request_without_visitor_gets_a_new_one_logged(self):
        site = es.Site({"videos": [video("vid00000071")], "visitor_wall": {"after": 2000}})
        server, connect = serve(self, site)

        def player(visitor):
            client = {"clientName": "VISIONOS", "clientVersion": "1.06", "hl": "tr"}
            headers = {"Host": "www.youtube.com", "User-Agent": UA,
                       "Content-Type": "application/json"}
            if visitor:
                client["visitorData"] = headers["X-Goog-Visitor-Id"] = visitor
            conn = connect()
            conn.request("POST", "/youtubei/v1/player", json.dumps(
                {"context": {"client": client}, "videoId": "vid00000071"}), headers)
            answer = json.loads(conn.getresponse().read())
            conn.close()
            return answer["responseContext"]["visitorData"]

        first = player(None)
        self.assertEqual(player(first), first)
        second = player(None)
        self.assertNotEqual(second, first)
        logged = [(r.get("visitorData"), r["visitor"], r["visitor_number"])
                  for r in site.records]
        self.assertEqual(logged, [(None, first, 1), (first, first, 1), (None, second, 2)])


class SiteOfJanuary2027(unittest.TestCase):
    """The reports up to January 2027: ANDROID's single file broken on some videos, every
    VISIONOS version outdated, reasons in English under hl=tr, a `next` that fails."""

    SIZE = 3 * 1024 * 1024  # itag 18 reaches past the wall of "about a minute"

    def plans(self, site, vid, ranges=((0, 999), (2_000_000, 2_000_999))):
        """ANDROID's answer status and reason, and the plans of `ranges` of its itag 18."""
        _, answer, _ = ask_player(site, vid, "ANDROID")
        playability = answer["playabilityStatus"]
        fmt = formats_of(answer, 18)
        plans = [(lambda p: (p["status"], p["refused"]))(media_request(
            site, fmt["url"], f"bytes={a}-{b}")) for a, b in ranges] if fmt else None
        return playability["status"], playability.get("reason"), plans

    def test_what_becomes_of_itag18(self):
        served = [(206, None), (206, None)]
        cases = [  # scenario's itag18, video's own, ANDROID's status and reason, media plans
            (None, None, "OK", None, served),
            ("served", None, "OK", None, served),
            ("403", None, "OK", None, [(403, "token"), (403, "token")]),
            ("walled", None, "OK", None, [(206, None), (403, "wall")]),
            ("refused", None, "UNPLAYABLE", "Aşağıdaki içerik bu uygulamada kullanılamıyor.",
             None),
            ("403", "served", "OK", None, served),
            (None, "walled", "OK", None, [(206, None), (403, "wall")]),
        ]
        for scenario_mode, own, status, reason, plans in cases:
            with self.subTest(scenario=scenario_mode, video=own):
                options = {"itag18": own} if own else {}
                scenario = {"videos": [video("vid00000080", size=self.SIZE, **options)]}
                if scenario_mode:
                    scenario["itag18"] = scenario_mode
                site = es.Site(scenario)
                self.assertEqual(self.plans(site, "vid00000080"), (status, reason, plans))
                # A fresh url meets the same fate; VISIONOS is never touched.
                self.assertEqual(self.plans(site, "vid00000080"), (status, reason, plans))
                _, visionos, _ = ask_player(site, "vid00000080", "VISIONOS")
                self.assertEqual(visionos["playabilityStatus"]["status"], "OK")
        walled = es.Site({"itag18": "walled", "itag18_after": 5000,
                          "videos": [video("vid00000081", size=self.SIZE)]})
        self.assertEqual(self.plans(walled, "vid00000081", ((0, 4999), (5000, 5999)))[2],
                         [(206, None), (403, "wall")])
        for bad in ({"itag18": "gone"}, {"videos": [video("vid00000082", itag18="gone")]}):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                es.Site(bad)

    def test_refusals_of_one_video(self):
        site = es.Site({"videos": [video("vid00000083", refuse={"VISIONOS": "unplayable",
                                                                 "ANDROID": "403"}),
                                   video("vid00000084")]})
        cases = [  # video, identity, http status, playability status, reason
            ("vid00000083", "VISIONOS", 200, "UNPLAYABLE",
             "Video sahibi, diğer uygulamalarda oynatmayı devre dışı bıraktı"),
            ("vid00000083", "ANDROID", 403, None, None),
            ("vid00000084", "VISIONOS", 200, "OK", None),
            ("vid00000084", "ANDROID", 200, "OK", None),
        ]
        for vid, name, code, status, reason in cases:
            with self.subTest(video=vid, identity=name):
                got, answer, _ = ask_player(site, vid, name)
                self.assertEqual(got, code)
                playability = answer.get("playabilityStatus", {})
                self.assertEqual((playability.get("status"), playability.get("reason")),
                                 (status, reason))
        with self.assertRaises(ValueError):
            es.Site({"videos": [video("vid00000085", refuse={"ANDROID": "gone"})]})

    def test_every_visionos_version_outdated(self):
        site = es.Site({"videos": [video("vid00000086")],
                        "identity": {"refuse": {"VISIONOS": "stale"}}})
        for version in ("1.06", "1.04", "1.02", "0.1", "2.0"):
            with self.subTest(version=version):
                code, answer, _ = ask_player(site, "vid00000086", "VISIONOS", version)
                self.assertEqual((code, answer["error"]["status"]), (400, "FAILED_PRECONDITION"))
        self.assertEqual(ask_player(site, "vid00000086", "ANDROID")[0], 200)

    def test_reasons_left_in_english(self):
        site = es.Site({"untranslated": [es.TRY_LATER], "try_again_later": {"player_calls": [1]},
                        "videos": [video("vid00000087"),
                                   video("vid00000088", status="LOGIN_REQUIRED",
                                         reason="This video is private")]})
        cases = [  # video, hl, reason, sub-text
            ("vid00000087", "tr", "This content isn't available, try again later",
             "Öykünülen ret"),
            ("vid00000088", "tr", "Bu video gizli", "Öykünülen ret"),
            ("vid00000088", "en", "This video is private", "Emulated refusal"),
        ]
        for vid, hl, reason, subreason in cases:
            with self.subTest(video=vid, hl=hl):
                _, answer, _ = ask_player(site, vid, "VISIONOS", hl=hl)
                screen = answer["playabilityStatus"]["errorScreen"]["playerErrorMessageRenderer"]
                self.assertEqual((answer["playabilityStatus"]["reason"],
                                  screen["reason"]["simpleText"],
                                  screen["subreason"]["runs"][0]["text"]),
                                 (reason, reason, subreason))
        with self.assertRaises(ValueError):
            es.Site({"untranslated": ["Never said by the site"]})

    def test_next_failing_over_https(self):
        for fault in ("reset", "silent", 500):
            with self.subTest(fault=fault):
                site = es.Site({"next_fault": fault})
                server, connect = serve(self, site)
                conn = connect()
                conn.timeout = 1
                if fault == 500:
                    conn.request("POST", "/youtubei/v1/next", "{}", {"Host": "www.youtube.com"})
                    reply = conn.getresponse()
                    self.assertEqual((reply.status, json.loads(reply.read())["error"]["status"]),
                                     (500, "INTERNAL"))
                else:
                    conn.connect()
                    conn.sock.sendall(b"POST /youtubei/v1/next HTTP/1.1\r\nHost: www.youtube.com"
                                      b"\r\nContent-Length: 2\r\n\r\n{}")
                    self.assertEqual(self.ending(conn.sock),
                                     "reset" if fault == "reset" else "no end")
                conn.close()
                self.assertTrue(server.wait_idle(5), "the site kept the connection")
                self.assertEqual([(r["path"], r.get("fault"), r["status"]) for r in site.records],
                                 [("/youtubei/v1/next", fault, 500 if fault == 500 else 0)])
        with self.assertRaises(ValueError):
            es.Site({"next_fault": "slow"})

    @staticmethod
    def ending(tls):
        """How the connection under `tls` ends, read below TLS (past the session tickets the
        handshake may have sent): "reset" (TCP RST), "closed" (FIN) or "no end" (in 1 s)."""
        raw = socket.socket(fileno=os.dup(tls.fileno()))
        raw.settimeout(1)
        try:
            while True:
                try:
                    if not raw.recv(65536):
                        return "closed"
                except ConnectionResetError:
                    return "reset"
                except TimeoutError:
                    return "no end"
        finally:
            raw.close()

class Media(unittest.TestCase):
    def test_itags_134_and_140_serve_fragmented_mp4(self):
        cases = [  # video options, itag, codec, whether a sidx follows the moov
            ({}, 134, "h264", False),
            ({}, 140, "aac", False),
            ({"media_sidx": True}, 134, "h264", True),
            ({"media_sidx": True, "media_seconds": 3}, 140, "aac", True),
        ]
        for options, itag, codec, sidx in cases:
            with self.subTest(itag=itag, **options):
                site = es.Site({"site": "2026-09", "videos": [video("vid00000010", **options)]})
                _, answer, _ = ask_player(site, "vid00000010", "VISIONOS")
                fmt = formats_of(answer, itag)
                size = int(fmt["contentLength"])
                path = site.files[("vid00000010", itag)]
                self.assertEqual(size, os.path.getsize(path))
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(fmt["url"]).query)
                self.assertEqual(query["clen"], [str(size)])
                data = fetch_all(site, fmt["url"], size, 7000)
                self.assertTrue(data == es.file_bytes(path), "served bytes differ from the file")
                names = [name for name, _ in top_boxes(data)]
                self.assertEqual(names[:2], ["ftyp", "moov"])
                self.assertEqual(names[2] == "sidx", sidx, names)
                self.assertGreaterEqual(names.count("moof"), 2, names)
                moov = dict(top_boxes(data))["moov"]
                self.assertIn("mvex", [name for name, _ in top_boxes(moov)])
                streams = ffprobe(data)
                self.assertEqual([s["codec_name"] for s in streams], [codec])
                if itag == 134:
                    self.assertEqual((streams[0]["profile"], streams[0]["width"],
                                      streams[0]["height"]), ("Main", 640, 360))

    def test_the_ladder_serves_real_fragmented_mp4(self):
        site = es.Site({"videos": [video("vid00000013"),
                                   video("vid00000014", vertical=True, h264_max="1080p")]})
        cases = [  # video, itag, profile, width, height, frames a second, B-frames
            ("vid00000013", 299, "High", 1920, 1080, "60/1", True),
            ("vid00000013", 137, "High", 1920, 1080, "30/1", True),
            ("vid00000013", 298, "High", 1280, 720, "60/1", True),
            ("vid00000013", 136, "High", 1280, 720, "30/1", True),
            ("vid00000013", 135, "Main", 854, 480, "30/1", None),
            ("vid00000013", 134, "Main", 640, 360, "30/1", None),
            ("vid00000013", 133, "Main", 426, 240, "30/1", None),
            ("vid00000013", 160, "Main", 256, 144, "30/1", None),
            ("vid00000014", 137, "High", 1080, 1920, "30/1", True),
        ]
        for vid, itag, profile, width, height, rate, b_frames in cases:
            with self.subTest(vid=vid, itag=itag):
                _, answer, _ = ask_player(site, vid, "VISIONOS")
                fmt = formats_of(answer, itag)
                data = fetch_all(site, fmt["url"], int(fmt["contentLength"]), 40_000)
                self.assertTrue(data == es.file_bytes(site.files[(vid, itag)]))
                names = [name for name, _ in top_boxes(data)]
                self.assertEqual(names[:2], ["ftyp", "moov"])
                self.assertGreaterEqual(names.count("moof"), 2, names)
                (stream,) = ffprobe(data)
                self.assertEqual((stream["codec_name"], stream["profile"], stream["width"],
                                  stream["height"], stream["avg_frame_rate"]),
                                 ("h264", profile, width, height, rate))
                if b_frames:
                    self.assertGreater(stream["has_b_frames"], 0)
        _, answer, _ = ask_player(site, "vid00000013", "VISIONOS")
        for itag, low, high in ((140, 100_000, 160_000), (139, 30_000, 64_000)):
            with self.subTest(sound=itag):
                (stream,) = ffprobe(es.file_bytes(site.files[("vid00000013", itag)]))
                self.assertEqual((stream["codec_name"], stream["channels"]), ("aac", 2))
                self.assertTrue(low <= int(stream["bit_rate"]) <= high, stream["bit_rate"])
        # Videos that share media_seconds and media_seed share the files.
        other = es.Site({"videos": [video("vid00000015", seed=77)]})
        self.assertEqual(other.files[("vid00000015", 299)], site.files[("vid00000013", 299)])
        self.assertNotEqual(site.files[("vid00000014", 137)], site.files[("vid00000013", 137)])

    def test_real_progressive_file_for_itag_18(self):
        site = es.Site({"site": "2026-09",
                        "videos": [video("vid00000011", progressive_media=True)]})
        _, answer, _ = ask_player(site, "vid00000011", "ANDROID")
        fmt = formats_of(answer, 18)
        size = int(fmt["contentLength"])
        data = fetch_all(site, fmt["url"], size, 64 * 1024)
        self.assertEqual(len(data), os.path.getsize(site.files[("vid00000011", 18)]))
        names = [name for name, _ in top_boxes(data)]
        self.assertLess(names.index("moov"), names.index("mdat"), "not faststart")
        self.assertEqual(sorted(s["codec_name"] for s in ffprobe(data)), ["aac", "h264"])

    def test_ranges(self):
        site = es.Site({"videos": [video("vid00000012", size=1000)]})
        _, answer, _ = ask_player(site, "vid00000012", "ANDROID")
        url = formats_of(answer, 18)["url"]
        cases = [  # Range header, range= query, expected (status, start, stop)
            ("bytes=0-0", None, (206, 0, 1)),
            ("bytes=990-2000", None, (206, 990, 1000)),
            ("bytes=10-", None, (206, 10, 1000)),
            (None, "100-199", (200, 100, 200)),
            (None, None, (200, 0, 1000)),
            ("bytes=1000-1001", None, (416, None, None)),
        ]
        for header, query, expected in cases:
            with self.subTest(header=header, query=query):
                plan = media_request(site, url, header, query)
                self.assertEqual((plan["status"], plan.get("start"), plan.get("stop")),
                                 expected)
        self.assertEqual(site.media_data(plan["url"], 0, 3), es.media_bytes(9, 0, 3))
        self.assertEqual(media_request(site, url, "bytes=0-0", ua="other")["status"], 403)


class TokenWall(unittest.TestCase):
    def scenario(self, wall, **video_options):
        return {"site": "2026-09", "token_wall": wall,
                "videos": [video("vid00000020", size=5000, **video_options)]}

    def plans(self, site, identity, itag, ranges):
        _, answer, _ = ask_player(site, "vid00000020", identity)
        url = formats_of(answer, itag)["url"]
        return [(lambda p: (p["status"], p.get("stop"), p["refused"]))(
            media_request(site, url, f"bytes={a}-{b}")) for a, b in ranges]

    def test_wall_for_one_identity(self):
        ranges = [(0, 499), (500, 1499), (999, 999), (1000, 1999), (4000, 4999)]
        cases = [  # wall, expected answer per range
            ({"identity": "ANDROID", "after": 1000},
             [(206, 500, None), (206, 1000, None), (206, 1000, None), (403, None, "wall"),
              (403, None, "wall")]),
            ({"identity": ["ANDROID"], "after": 1000, "crossing": "refuse"},
             [(206, 500, None), (403, None, "wall"), (206, 1000, None), (403, None, "wall"),
              (403, None, "wall")]),
        ]
        for wall, expected in cases:
            with self.subTest(**wall):
                site = es.Site(self.scenario(wall))
                first = self.plans(site, "ANDROID", 18, ranges)
                self.assertEqual(first, expected)
                self.assertEqual(self.plans(site, "ANDROID", 18, ranges), first,
                                 "a fresh url got past the wall")

    def test_other_identities_and_video_overrides(self):
        whole = [(0, 4999)]
        size = os.path.getsize(make_media.media_file("picture", 4, 9))
        cases = [  # scenario wall, video's own wall (absent: no key), identity, itag, ranges,
                   # expected
            ({"identity": "ANDROID", "after": 1000}, None, "VISIONOS", 134,
             [(0, size - 1)], [(206, size, None)]),
            ({"identity": "ANDROID", "after": 1000}, {"token_wall": None}, "ANDROID", 18,
             whole, [(206, 5000, None)]),
            (None, {"token_wall": {"identity": "VISIONOS", "after": 2000}}, "VISIONOS", 134,
             [(0, 2999), (2000, 2999)], [(206, 2000, None), (403, None, "wall")]),
            (None, {}, "ANDROID", 18, whole, [(206, 5000, None)]),
        ]
        for wall, own, identity, itag, ranges, expected in cases:
            with self.subTest(wall=wall, own=own, identity=identity):
                site = es.Site(self.scenario(wall, **(own or {})))
                self.assertEqual(self.plans(site, identity, itag, ranges), expected)
        default = es.Site(self.scenario({"identity": "ANDROID"}))
        self.assertEqual(default.token_wall["after"], 1048576)

    def test_cut_range_over_https(self):
        site = es.Site(self.scenario({"identity": "ANDROID", "after": 1000}))
        server, connect = serve(self, site)
        _, answer, _ = ask_player(site, "vid00000020", "ANDROID")
        url = urllib.parse.urlsplit(formats_of(answer, 18)["url"])
        conn = connect()
        conn.request("GET", f"{url.path}?{url.query}",
                     headers={"Host": url.hostname, "User-Agent": UA, "Range": "bytes=500-1499"})
        reply = conn.getresponse()
        self.assertEqual((reply.status, reply.getheader("Content-Range"),
                          reply.getheader("Content-Length")), (206, "bytes 500-1499/5000", "1000"))
        with self.assertRaises(http.client.IncompleteRead) as cut:
            reply.read()
        self.assertEqual(len(cut.exception.partial), 500)
        conn.close()
        server.shutdown()
        record = site.records[-1]
        self.assertEqual((record["itag"], record["url_client"], record["video"],
                          record["range"], record["bytes"], record["cut"]),
                         (18, "ANDROID", "vid00000020", [500, 1499], 500, "wall"))


def serve(test, site):
    """Serves `site` over HTTPS on a free local port while `test` runs, logging to a file;
    returns the server and a function that opens a connection to it."""
    folder = tempfile.mkdtemp(prefix="emu-site-test-")
    test.addCleanup(shutil.rmtree, folder, True)
    cert, key = f"{folder}/site.pem", f"{folder}/site.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=emu"], check=True, capture_output=True)
    with socket.socket() as probe:
        probe.bind((IP, 0))
        port = probe.getsockname()[1]
    site.log_path = f"{folder}/log.jsonl"
    server = es.start(site, cert, key, IP, port)
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
    tls = ssl.create_default_context()
    tls.check_hostname, tls.verify_mode = False, ssl.CERT_NONE
    return server, lambda: http.client.HTTPSConnection(IP, port, context=tls, timeout=10)


class Hold(unittest.TestCase):
    def test_chosen_answers_wait_for_release_and_the_server_says_when_it_is_idle(self):
        site = es.Site({"videos": [video("vid00000040", content_length=False)],
                        "hold": {"player_calls": [2], "probe": True}})
        server, connect = serve(self, site)
        self.addCleanup(site.release)

        def player():
            conn = connect()
            body = json.dumps({"context": {"client": {"clientName": "ANDROID", "clientVersion":
                                                      VERSIONS["ANDROID"]}},
                               "videoId": "vid00000040"})
            conn.request("POST", "/youtubei/v1/player", body,
                         {"Host": "www.youtube.com", "User-Agent": UA})
            answer = json.loads(conn.getresponse().read())
            conn.close()
            return formats_of(answer, 18)["url"]

        def media(url, first, last):
            parts, conn = urllib.parse.urlsplit(url), connect()
            conn.request("GET", f"{parts.path}?{parts.query}", headers={
                "Host": parts.hostname, "User-Agent": UA, "Range": f"bytes={first}-{last}"})
            reply = conn.getresponse()
            data = reply.read()
            conn.close()
            return reply.status, len(data)

        url = player()  # call 1: not kept back
        self.assertEqual(media(url, 1, 9), (206, 9))  # not the probe
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            kept = [pool.submit(player), pool.submit(media, url, 0, 0)]
            deadline = time.monotonic() + 10
            while site.held() < 2 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(site.held(), 2)
            self.assertFalse(any(f.done() for f in kept))
            self.assertFalse(server.wait_idle(0))
            site.release()
            self.assertTrue(kept[0].result(10).startswith("https://"))
            self.assertEqual(kept[1].result(10), (206, 1))
        self.assertTrue(server.wait_idle(10))
        self.assertEqual(site.held(), 0)
        logged = [(r["path"], r.get("player_call"), r.get("range")) for r in site.records]
        self.assertEqual(logged[:2], [("/youtubei/v1/player", 1, None),
                                      ("/videoplayback", None, [1, 9])])
        self.assertCountEqual(logged[2:], [("/youtubei/v1/player", 2, None),
                                           ("/videoplayback", None, [0, 0])])


class TryAgainLater(unittest.TestCase):
    def test_chosen_player_calls(self):
        cases = [  # option, player_429_once, expected answer per call 1..7
            ({"player_calls": [3, 4]}, False, "ok ok later later ok ok ok"),
            ({"after_calls": 2, "count": 3}, False, "ok ok later later later ok ok"),
            ({"after_calls": 5}, False, "ok ok ok ok ok later ok"),
            ({"player_calls": [1]}, True, "later 429 ok ok ok ok ok"),
            (None, True, "429 ok ok ok ok ok ok"),
        ]
        # Calls from several identities, for several videos, and one of a stale version:
        # every one of them counts.
        calls = [("vid00000030", "VISIONOS", None), ("vid00000030", "ANDROID", None),
                 ("vid00000031", "VISIONOS", None), ("vid00000031", "ANDROID", "19.44.38"),
                 ("vid00000031", "ANDROID", None), ("nosuchvideo", "ANDROID", None),
                 ("vid00000031", "VISIONOS", None)]
        for option, once, expected in cases:
            with self.subTest(option=option, player_429_once=once):
                site = es.Site({"site": "2026-09", "try_again_later": option,
                                "player_429_once": once,
                                "identity": {"stale_versions": {"ANDROID": ["19.44.38"]}},
                                "videos": [video("vid00000030"), video("vid00000031")]})
                seen = []
                for n, (vid, name, version) in enumerate(calls, 1):
                    status, answer, note = ask_player(site, vid, name, version)
                    self.assertEqual(note["player_call"], n)
                    reason = answer.get("playabilityStatus", {}).get("reason", "")
                    seen.append("429" if status == 429 else
                                "later" if "daha sonra tekrar deneyin" in reason else "ok")
                self.assertEqual(" ".join(seen), expected)

    def test_status_of_the_answer(self):
        for status in ("ERROR", "UNPLAYABLE", None):
            with self.subTest(status=status):
                option = {"player_calls": [1], **({"status": status} if status else {})}
                site = es.Site({"try_again_later": option, "videos": [video("vid00000032")]})
                code, answer, _ = ask_player(site, "vid00000032", "ANDROID", hl="en")
                self.assertEqual(code, 200)
                self.assertEqual(answer["playabilityStatus"]["status"], status or "ERROR")
                self.assertEqual(answer["playabilityStatus"]["reason"],
                                 "This content isn't available, try again later")
                self.assertNotIn("streamingData", answer)


class Language(unittest.TestCase):
    """The site words its refusals in the language the request asks for; the status alone is
    the same in every language."""

    def test_refusals_follow_the_language_asked(self):
        site = es.Site({"try_again_later": {"player_calls": [1]},
                        "videos": [video("vid00000040", status="LOGIN_REQUIRED",
                                         reason="This video is private")]})
        cases = [  # hl, video, identity, status, reason, sub-text
            ("tr", "vid00000040", "ANDROID", "ERROR",
             "Bu içerik kullanılamıyor, daha sonra tekrar deneyin.", "Öykünülen ret"),
            ("tr", "vid00000040", "ANDROID", "LOGIN_REQUIRED", "Bu video gizli", "Öykünülen ret"),
            ("tr-TR", "nosuchvideo", "ANDROID", "ERROR", "Bu video kullanılamıyor",
             "Öykünülen ret"),
            ("tr", "vid00000040", "ANDROID_VR", "LOGIN_REQUIRED",
             "Bot olmadığınızı onaylamak için oturum açın", "Öykünülen ret"),
            ("en", "vid00000040", "ANDROID", "LOGIN_REQUIRED", "This video is private",
             "Emulated refusal"),
            (None, "nosuchvideo", "ANDROID", "ERROR", "This video is unavailable",
             "Emulated refusal"),
            ("de", "nosuchvideo", "ANDROID", "ERROR", "This video is unavailable",
             "Emulated refusal"),
        ]
        for hl, vid, name, status, reason, subreason in cases:
            with self.subTest(hl=hl, reason=reason):
                code, answer, _ = ask_player(site, vid, name, hl=hl)
                self.assertEqual(code, 200)
                playability = answer["playabilityStatus"]
                self.assertEqual(playability["status"], status)
                self.assertEqual(playability["reason"], reason)
                screen = playability["errorScreen"]["playerErrorMessageRenderer"]
                self.assertEqual(screen["reason"]["simpleText"], reason)
                self.assertEqual(screen["subreason"]["runs"][0]["text"], subreason)

    def test_a_reason_without_turkish_wording_is_refused(self):
        with self.assertRaises(ValueError):
            es.Site({"videos": [video("vid00000041", status="ERROR", reason="Gone somewhere")]})

    def test_hidden_entries_and_alerts_follow_the_language_asked(self):
        site = es.Site({"playlists": [{"id": "PLemu4", "title": "Liste", "entries": [
            "plv00000001", {"id": "deleted0001", "kind": "deleted"},
            {"id": "private0001", "kind": "private"}]}]})
        for hl, titles, alert in (
                ("tr", ["[Silinmiş video]", "[Özel video]"], "Bu oynatma listesi mevcut değil."),
                ("en", ["[Deleted video]", "[Private video]"], "The playlist does not exist.")):
            with self.subTest(hl=hl):
                client = {"clientName": "WEB", "clientVersion": "2.20260831.01.00", "hl": hl}
                _, page = site.browse_answer({"context": {"client": client},
                                              "browseId": "VLPLemu4"}, "v")
                hidden = [r["title"]["runs"][0]["text"]
                          for r in json_values(page, "playlistVideoRenderer")
                          if r.get("isPlayable") is False]
                self.assertEqual(hidden, titles)
                _, missing = site.browse_answer({"context": {"client": client},
                                                 "browseId": "VLPLnothing"}, "v")
                self.assertEqual(missing["alerts"][0]["alertRenderer"]["text"]["runs"][0]["text"],
                                 alert)


class Playlists(unittest.TestCase):
    ENTRIES = [f"plv{n:08d}" for n in range(7)] + [{"id": "deleted0001", "kind": "deleted"}]

    def first_page(self, playlist, hl="tr", **scenario):
        site = es.Site({"playlists": [{"id": "PLemu1", "title": "Liste",
                                       "entries": self.ENTRIES, **playlist}], **scenario})
        body = {"context": {"client": {"clientName": "WEB", "clientVersion": "2.20260831.01.00",
                                       "hl": hl}}, "browseId": "VLPLemu1"}
        status, answer = site.browse_answer(body, "Cgtvisitor")
        self.assertEqual(status, 200)
        return answer

    @staticmethod
    def stated(answer):
        """The count texts of each place the page states one: old, sidebar, new."""
        found = {}
        header = answer["header"]
        if "playlistHeaderRenderer" in header:
            runs = header["playlistHeaderRenderer"]["numVideosText"]["runs"]
            found["old"] = "".join(r["text"] for r in runs)
        if "sidebar" in answer:
            info = answer["sidebar"]["playlistSidebarRenderer"]["items"][0]
            runs = info["playlistSidebarPrimaryInfoRenderer"]["stats"][0]["runs"]
            found["sidebar"] = "".join(r["text"] for r in runs)
        view = header["pageHeaderRenderer"].get("content", {}).get("pageHeaderViewModel")
        if view:
            rows = view["metadata"]["contentMetadataViewModel"]["metadataRows"]
            parts = [p["text"]["content"] for row in rows for p in row["metadataParts"]]
            found["new"] = [p for p in parts if "video" in p]
        return found

    def test_stated_count_shapes_and_wording(self):
        cases = [  # playlist options, scenario options, hl, expected texts by place
            ({}, {"site": "classic"}, "tr", {}),
            ({}, {"site": "2026-09"}, "tr",
             {"old": "8 video", "sidebar": "8 video", "new": ["8 video"]}),
            ({"stated_count": 1234}, {}, "tr",
             {"old": "1.234 video", "sidebar": "1.234 video", "new": ["1.234 video"]}),
            ({"stated_count": 1234, "header_shape": "new"}, {}, "en",
             {"new": ["1,234 videos"]}),
            ({"stated_count": 1, "header_shape": "old"}, {}, "en",
             {"old": "1 video", "sidebar": "1 video"}),
            ({}, {"header_shape": "new"}, "tr", {"new": ["8 video"]}),
            ({"header_shape": "none"}, {"site": "2026-09"}, "tr", {}),
        ]
        for playlist, scenario, hl, expected in cases:
            with self.subTest(playlist=playlist, scenario=scenario, hl=hl):
                answer = self.first_page(playlist, hl, **scenario)
                self.assertEqual(self.stated(answer), expected)
                self.assertEqual(answer["header"]["pageHeaderRenderer"]["pageTitle"], "Liste")
        classic = self.first_page({}, site="classic")
        self.assertEqual(classic["header"], {"pageHeaderRenderer": {"pageTitle": "Liste"}})

    def test_pages_that_end_early(self):
        site = es.Site({"playlists": [{"id": "PLemu2", "title": "Kısa", "page_size": 2,
                                       "entries": self.ENTRIES, "stop_after_pages": 2}]})
        body = {"context": {"client": {"clientName": "WEB", "clientVersion": "2.1"}},
                "browseId": "VLPLemu2"}
        pages = 0
        while body:
            status, answer = site.browse_answer(body, "Cgtvisitor")
            self.assertEqual(status, 200)
            pages += 1
            tokens = [token for token in json_values(answer, "token")]
            body = tokens and {"continuation": tokens[0]}
        self.assertEqual(pages, 2)

    def test_stale_web_versions(self):
        site = es.Site({"browse_stale_web_versions": ["2.20250212.01.00"],
                        "playlists": [{"id": "PLemu3", "title": "L", "page_size": 2,
                                       "entries": self.ENTRIES}]})
        fresh = {"clientName": "WEB", "clientVersion": "2.20260831.01.00"}
        _, first = site.browse_answer({"context": {"client": fresh}, "browseId": "VLPLemu3"},
                                      "v")
        token = next(json_values(first, "token"))
        for request in ({"browseId": "VLPLemu3"}, {"continuation": token}):
            for version, expected in (("2.20250212.01.00", 400), ("2.20260831.01.00", 200)):
                with self.subTest(request=list(request), version=version):
                    body = {"context": {"client": {**fresh, "clientVersion": version}},
                            **request}
                    status, answer = site.browse_answer(body, "v")
                    self.assertEqual(status, expected)
                    if status == 400:
                        self.assertEqual(answer["error"]["status"], "FAILED_PRECONDITION")


def json_values(node, key):
    """Every value stored under `key` anywhere in a JSON tree, depth first."""
    if isinstance(node, dict):
        for k, v in node.items():
            if k == key:
                yield v
            yield from json_values(v, key)
    elif isinstance(node, list):
        for item in node:
            yield from json_values(item, key)


if __name__ == "__main__":
    unittest.main()
