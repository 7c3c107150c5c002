#!/usr/bin/python3
"""An HTTPS stand-in for the video site, for whole-program tests.

It answers the JSON endpoints on www.youtube.com / youtubei.googleapis.com and the media
hosts rrN---sn-emuN.googlevideo.com the way the real site does, as far as we know it, and
behaves as a scenario says: which videos and playlists exist, which identities it refuses,
which faults it injects. Every request is appended to a JSON-lines log so that tests can
check what the program asked for.

A scenario is a dict (or a JSON file given with --scenario):
  site: which state of the site to present (default DEFAULT_SITE, "2026-11"):
    "classic"  every identity outside CIPHER_ONLY_CLIENTS gets plain urls for itag 18 and
               for the adaptive format 140 (pattern bytes); 137 and the WebM ones are
               listed without a url (a picture we list with a url must be real media);
    "2026-09"  the site as reported in late September 2026:
               VISIONOS answers OK with adaptive formats only, never itag 18: 137, 248, 134
                 (H.264 Main 640x360), 243, 140 (AAC) and 251 (Opus), all with plain urls
                 but 137 (only the site's newer streaming mode serves it); 134 and 140 serve
                 real fragmented MP4 files made with ffmpeg (see make_media.py) and their
                 contentLength and clen are those files' sizes;
               ANDROID lists exactly one progressive format, itag 18 with a plain url, and
                 the same adaptive formats with urls that demand a token: 403 from byte 0;
               ANDROID_VR is retired: LOGIN_REQUIRED with a bot-check reason for every
                 version (identity.refuse {"ANDROID_VR": "403"} makes it a 403 instead);
               every other identity (WEB, MWEB, IOS, TVHTML5...) gets signatureCipher only.
    "2026-11"  the site as of November 2026 (the default): as 2026-09, but VISIONOS lists
                 the whole ladder with plain urls (FORMATS_2026_11): H.264 picture-only 160
                 (256x144), 133, 134, 135, 136 (1280x720), 298 (720p60), 137 (1920x1080) and
                 299 (1080p60), each a real fragmented MP4 (High profile with B-frames from
                 720p up, Main below); AAC 140 (128k) and 139 (48k), real too; AV1 394-399,
                 VP9 243-248/302/303 and Opus 249-251 with pattern bytes. ANDROID: itag 18
                 with a plain url, the same adaptive formats with urls that demand a token.
                 The ladder's files are made once per (itag, media_seconds, media_seed,
                 vertical) and shared by every video that has the same ones.
  Every text the site words (a refusal's reason and sub-text, the titles of deleted and private
  entries, a playlist's count and alerts) comes in the language the request asks for (hl):
  Turkish for "tr", English otherwise (TRANSLATIONS). Titles of videos and playlists are the
  uploader's and stay as the scenario gives them.
  videos: [{id, title, size, seed, author, length_seconds,
            progressive (itag 18 listed, default true), adaptive (default true),
            content_length (contentLength on itag 18, default true), clen (clen= in its url),
            status / reason (playability for every identity, default OK; the reason in
                             English, one that TRANSLATIONS words in every language),
            needs_visitor (refused unless an issued visitorData comes in body and header),
            fault_403_after (bytes its first itag 18 url serves before it answers 403),
            media_seconds (length of the ffmpeg-made files, default 4; 2 under 2026-11),
            media_seed (the seed of those files; default: seed, but 0 under 2026-11, where
                        eight pictures a seed are too costly to make for every video),
            h264_max (2026-11: the H.264 ladder stops here, AV1 and VP9 still reach 1080p:
                      a height such as 480 (every frame rate), or a label such as "720p"
                      (up to 720p at 30 fps: 136 but not 298) or "720p60"),
            vertical (2026-11: width and height swapped in the list and in the files),
            no_140 (2026-11: AAC 139 only),
            no_aac (2026-11: neither 139 nor 140; Opus is still listed with urls),
            media_sidx (the fragmented files carry a sidx, default false),
            no_aac (2026-09: no itag 140 anywhere, and itag 251 has no url; default false),
            progressive_media (itag 18 serves an ffmpeg-made faststart MP4 with picture and
                               sound instead of pattern bytes; size is then that file's),
            token_wall (this video's own wall, overriding the scenario's; null for none),
            refuse ({NAME: mode}: this video refused to that identity, with the modes of
                    identity.refuse, plus "app" (UNPLAYABLE, "The following content is not
                    available on this app."); decided after the identity's own refusals),
            itag18 (2026 states: what becomes of ANDROID's single file for this video,
                    overriding the scenario's itag18; see there),
            player_padding (the player answer carries about this many bytes more, as a list
                            of zeros: an answer too large, or heavy to parse)}]
    Media bytes: itag 18 serves byte i = (i*7 + seed) % 251 of `size` bytes; other
    pattern-backed itags use seed + itag and size // 2 + itag bytes. Files are made when
    the scenario loads, one per (kind, media_seconds, seed, media_sidx), about a second of
    ffmpeg each the first time: videos that share a seed share their files.
  playlists: [{id, title, entries: ["VIDEO_ID" | {"id": ..., "kind": "deleted"|"private"}],
               page_size (default 100), pages: [{"items": "old"|"new"|"mixed",
               "token": "old"|"2025"|"2026"}] (the last entry repeats for later pages),
               stated_count (the count the first page states; default len(entries), which
                             counts deleted and private entries too, as the site does),
               stop_after_pages (page N is the last: it carries no token although entries
                                 remain),
               header_shape ("none": title only, the classic header; "old":
                 header.playlistHeaderRenderer.numVideosText runs ["250", " video"] and the
                 sidebar's playlistSidebarPrimaryInfoRenderer.stats[0] alike; "new":
                 header.pageHeaderRenderer.content.pageHeaderViewModel.metadata
                 .contentMetadataViewModel.metadataRows[1].metadataParts[1].text.content
                 "250 video", between "Oynatma listesi" and a view count; "both": the two
                 headers and the sidebar at once. Default: "both" under 2026-09 or when
                 stated_count is given, else "none". The wording follows the request's hl:
                 "tr" gives "1.234 video", other languages "1,234 videos" / "1 video".),
               endless (after its entries, pages of new videos "endlNNNNNNN" keep coming, each
                        with a token: a list that never ends; those videos exist, 2000
                        bytes of itag 18 each),
               deep (the first page is only arrays nested this deep)}]
  itag18: what becomes of ANDROID's single file (itag 18) in the 2026 states, for every video
          without an itag18 of its own (the reports of December 2026 saw it broken):
    "served"   (the default) served to the end;
    "403"      its url demands a token: 403 from byte 0 (refused "token");
    "refused"  ANDROID's player answer is UNPLAYABLE, "The following content is not available
               on this app." in the language asked (as a video's refuse {"ANDROID": "app"});
    "walled"   its url meets a token wall at itag18_after bytes (default 1048576, "about a
               minute"): ranges that start later get 403, a fresh url fails at the same point.
  untranslated: [English texts] player reasons the site sends in English whatever the request's
             hl, as a site does with a string it has not translated: e.g. ["This content isn't
             available, try again later"] under hl=tr. Each must be one TRANSLATIONS words.
  next_fault: "reset" | "silent" | an HTTP status such as 500: every `next` request (the page
             a client may ask for a fresh visitor identity) is reset once read (no answer, TCP
             RST), kept without a byte of answer until the client gives up (or 60 s, or
             Site.release()), or
             answered with that status and an API error; logged with fault, and handing out
             no visitor identity.
  header_shape: the default header_shape of every playlist
  visitor_data: the visitorData every answer hands out, instead of a fresh one
  browse_stale_web_versions: [versions] browse requests of WEB with one of these versions get
                             HTTP 400 FAILED_PRECONDITION (first pages and continuations)
  mixes: [{id, title, videos: [ids]}]  (an endless list served by /next)
  identity: {refuse_first: "stale"|"bot"|"403"|"unplayable" (whichever identity that could
             get plain urls asks the player first is refused, and only that one), refuse:
             {NAME: same modes}, stale_versions: {NAME: [versions]}}
             "stale" is HTTP 400 FAILED_PRECONDITION for every version (refuse
             {"VISIONOS": "stale"}: every VISIONOS version outdated), "bot" LOGIN_REQUIRED
             with the bot check, "unplayable" UNPLAYABLE ("Playback on other apps has been
             disabled..."), each worded in the language asked.
  token_wall: {identity: NAME or [NAMES], after: BYTES (default 1048576),
               crossing: "cut" (default) | "refuse"}
             Every media url issued to that identity serves ranges that start before `after`;
             a range that starts at or past `after` gets 403. A range that starts before and
             ends past it is, with "cut", answered 206 with the headers of the whole range but
             only the bytes up to `after`, after which the connection is closed; with
             "refuse" it gets 403. The wall is a byte position, so a fresh url from the same
             identity fails at the same point; urls of other identities are served to the end.
  visitor_wall: {after: BYTES (default 1048576), walled: N (default 1), visitors: [ids],
                 crossing: as token_wall's}
             The wall of 2026-11 that a fresh visitor identity lifts: media urls issued to
             VISIONOS for one of the first N visitor identities the site handed out (in any
             answer), or for one of `visitors`, meet a token wall at `after`; urls issued
             for any later visitor are served to the end. A request without a visitorData
             that we issued gets a new one in responseContext.visitorData. walled: 2 is the
             double wall of December 2026: the first two visitors of a run are walled, the
             third is clean.
  try_again_later: {player_calls: [N, ...]} or {after_calls: N, count: K (default 1)},
                   status: "ERROR" (default) | "UNPLAYABLE"
             Player calls are numbered 1, 2, ... in arrival order over the whole scenario,
             whatever the identity, video or answer. The chosen calls (with after_calls,
             N+1 .. N+K) answer HTTP 200 with playabilityStatus {status, reason: "This
             content isn't available, try again later" in the request's language}, before
             any other check; the
             player_429_once answer goes to the first call not chosen.
  player_429_once: the first player call gets HTTP 429
  ranged_pace: bytes/s for ranged media answers (default: as fast as possible)
  unranged_pace: bytes/s for un-ranged media answers (default 32768, like the real site)
  player_delay: seconds every player answer waits before it is sent (default 0; the live
             site takes about 0.3)
  hold: {player_calls: [N, ...], probe: true|false, seconds: S (default 60)}
             The chosen answers are kept back, ready, until the test calls Site.release() or
             S seconds pass: the player calls numbered as for try_again_later, and with probe
             every media answer for the single byte 0 (the size probe). Site.held() says how
             many are being kept back now; loading another scenario releases them.

The server (SiteServer.wait_idle) tells when every connection it took has ended, so that a
test can read the whole log of a program that has ended.

The request log: one JSON object per request with method, host, path, query, some headers,
status, bytes sent, t (when it arrived) and end_t (when its answer was done). API calls add
clientName, clientVersion, visitorData (as the body gave it, when it did), visitor (the
identity the answer stands for: the one given when we issued it, else a new one) and
visitor_number (1 for the first the site handed out, ...); a `next` request that next_fault
failed has fault instead of visitor and visitor_number. Player calls add videoId,
player_call (the number above), issued (the ei of every url given out), playability and,
when the answer carries one, reason. Media requests add ei, and for urls we issued url_ua,
itag, video, url_client (the identity the url was issued to), url_visitor (the
visitor_number of the player call that issued it) and url_walled (whether it meets a wall,
token or visitor); range [first, last] when an answer with bytes began (bytes
says how many were sent), first_byte_t and last_byte_t (the times, as t, at which its first
and its last body byte were sent); refused: "token" (a url that demands a token), "wall"
(either wall) or "fault" (fault_403_after) when that made the answer a 403; cut: "wall" when
a wall cut a range short.

Standard library only (media files via ffmpeg, see make_media.py).
tests/program/site/example_scenario.json shows the JSON form.
"""

import argparse
import base64
import concurrent.futures
import functools
import gzip
import hashlib
import hmac
import http.server
import json
import re
import secrets
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

import make_media

MEDIA_HOSTS = [f"rr{n}---sn-emu{n}.googlevideo.com" for n in range(1, 5)]
API_HOSTS = ("www.youtube.com", "youtubei.googleapis.com")
# Identities whose urls arrive only as signatureCipher, as on the real site: they need the
# site's JavaScript, which no well-behaved client of ours runs.
CIPHER_ONLY_CLIENTS = ("WEB", "MWEB", "TVHTML5", "IOS")
EXPIRES_IN = 21540
MAX_BODY = 1 << 20
LOGGED_HEADERS = ("user-agent", "range", "x-goog-visitor-id", "x-youtube-client-name",
                  "x-youtube-client-version", "accept-encoding")

# The states of the site the emulation can present. Making the newest one the default is
# a matter of changing DEFAULT_SITE.
SITE_STATES = ("classic", "2026-09", "2026-11")
DEFAULT_SITE = "2026-11"
STATES_2026 = ("2026-09", "2026-11")
# 2026-09 and 2026-11: the only identities that get plain urls, and the retired ones.
PLAIN_URL_CLIENTS_2026 = ("ANDROID", "VISIONOS")
RETIRED_2026 = ("ANDROID_VR",)

BOT_CHECK = "Sign in to confirm you're not a bot"
UNAVAILABLE = "This video is unavailable"
OTHER_APPS = "Playback on other apps has been disabled by the video owner"
TRY_LATER = "This content isn't available, try again later"
APP_UNAVAILABLE = "The following content is not available on this app."
SUBREASON = "Emulated refusal"
NO_PLAYLIST = "The playlist does not exist."
HIDDEN_TITLES = {"deleted": "[Deleted video]", "private": "[Private video]"}
# The site words every reason, sub-text and label in the language the request asks for (hl):
# the emulation's texts in each language other than English, keyed by the English ones. A
# language not listed here is answered in English.
TRANSLATIONS = {
    "tr": {
        BOT_CHECK: "Bot olmadığınızı onaylamak için oturum açın",
        UNAVAILABLE: "Bu video kullanılamıyor",
        OTHER_APPS: "Video sahibi, diğer uygulamalarda oynatmayı devre dışı bıraktı",
        APP_UNAVAILABLE: "Aşağıdaki içerik bu uygulamada kullanılamıyor.",
        TRY_LATER: "Bu içerik kullanılamıyor, daha sonra tekrar deneyin.",
        "This video is private": "Bu video gizli",
        "Sign in to confirm your age": "Yaşınızı onaylamak için oturum açın",
        "This video has been removed by the uploader": "Bu video, yükleyen tarafından kaldırıldı",
        SUBREASON: "Öykünülen ret",
        NO_PLAYLIST: "Bu oynatma listesi mevcut değil.",
        "[Deleted video]": "[Silinmiş video]",
        "[Private video]": "[Özel video]",
    },
}
API_ERRORS = {
    400: ("Precondition check failed.", "FAILED_PRECONDITION"),
    403: ("The caller does not have permission", "PERMISSION_DENIED"),
    429: ("Resource has been exhausted (e.g. check quota).", "RESOURCE_EXHAUSTED"),
    500: ("Internal error encountered.", "INTERNAL"),
    503: ("The service is currently unavailable.", "UNAVAILABLE"),
}

ADAPTIVE = [  # classic: itag, mimeType, qualityLabel, width, height, has url
    (137, 'video/mp4; codecs="avc1.640028"', "1080p", 1920, 1080, False),
    (248, 'video/webm; codecs="vp9"', "1080p", 1920, 1080, False),
    (140, 'audio/mp4; codecs="mp4a.40.2"', None, None, None, True),
    (251, 'audio/webm; codecs="opus"', None, None, None, False),
]

PROGRESSIVE_MIME = 'video/mp4; codecs="avc1.42001E, mp4a.40.2"'
ADAPTIVE_2026 = {  # itag: mimeType, qualityLabel, width, height, bitrate; in the site's order
    137: ('video/mp4; codecs="avc1.640028"', "1080p", 1920, 1080, 4400000),
    248: ('video/webm; codecs="vp9"', "1080p", 1920, 1080, 2600000),
    134: ('video/mp4; codecs="avc1.4d401e"', "360p", 640, 360, 300000),
    243: ('video/webm; codecs="vp9"', "360p", 640, 360, 270000),
    140: ('audio/mp4; codecs="mp4a.40.2"', None, None, None, 130000),
    251: ('audio/webm; codecs="opus"', None, None, None, 140000),
}
# 2026-09: the itags whose bytes are real files (make_media kinds).
FILE_ITAGS_2026 = {134: "picture", 140: "sound"}
# 2026-09 lists 137 without a url: the reports of that month saw no plain url above 480p.
NO_URL_2026_09 = (137,)

# 2026-11, in the site's order (best first, sound last): itag, mimeType, qualityLabel,
# shorter side, fps, bitrate. H.264 (avc1) itags serve real files (make_media.LADDER), as do
# AAC 139 and 140; VP9, AV1 and Opus serve pattern bytes: a client must never fetch them.
AVC_MAIN = 'video/mp4; codecs="avc1.4d401e"'
AVC_HIGH = 'video/mp4; codecs="avc1.64002a"'
VP9 = 'video/webm; codecs="vp9"'
AV1 = 'video/mp4; codecs="av01.0.08M.08"'
OPUS = 'audio/webm; codecs="opus"'
AAC = 'audio/mp4; codecs="mp4a.40.2"'
FORMATS_2026_11 = [
    (299, AVC_HIGH, "1080p60", 1080, 60, 6000000), (303, VP9, "1080p60", 1080, 60, 4400000),
    (399, AV1, "1080p60", 1080, 60, 3200000), (137, AVC_HIGH, "1080p", 1080, 30, 4400000),
    (248, VP9, "1080p", 1080, 30, 2600000), (298, AVC_HIGH, "720p60", 720, 60, 3500000),
    (302, VP9, "720p60", 720, 60, 2700000), (398, AV1, "720p60", 720, 60, 1800000),
    (136, AVC_HIGH, "720p", 720, 30, 2300000), (247, VP9, "720p", 720, 30, 1500000),
    (135, AVC_MAIN, "480p", 480, 30, 1200000), (244, VP9, "480p", 480, 30, 750000),
    (397, AV1, "480p", 480, 30, 600000), (134, AVC_MAIN, "360p", 360, 30, 650000),
    (243, VP9, "360p", 360, 30, 400000), (396, AV1, "360p", 360, 30, 350000),
    (133, AVC_MAIN, "240p", 240, 30, 300000), (395, AV1, "240p", 240, 30, 170000),
    (160, AVC_MAIN, "144p", 144, 30, 110000), (394, AV1, "144p", 144, 30, 80000),
    (139, AAC, None, None, None, 49000), (140, AAC, None, None, None, 130000),
    (249, OPUS, None, None, None, 55000), (250, OPUS, None, None, None, 72000),
    (251, OPUS, None, None, None, 140000),
]

TOKEN_WALL_AFTER = 1048576
ITAG18_MODES = ("served", "403", "refused", "walled")
REFUSAL_MODES = ("stale", "403", "bot", "unplayable", "app")
NEXT_FAULTS = ("reset", "silent")
SILENT_SECONDS = 60  # a silent answer gives up waiting for the client after this long
QUALITY_NAMES = {144: "tiny", 240: "small", 360: "medium", 480: "large", 720: "hd720",
                 1080: "hd1080"}
HEADER_SHAPES = ("none", "old", "new", "both")
VIEW_COUNT = 12345


def media_bytes(seed, start, end):
    """Bytes start..end-1 of the media whose byte i is (i*7 + seed) % 251."""
    if end <= start:
        return b""
    period = bytes((i * 7 + seed) % 251 for i in range(251))
    offset = start % 251
    count = end - start
    repeats = (offset + count) // 251 + 1
    return (period * repeats)[offset:offset + count]


@functools.lru_cache(maxsize=None)
def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def video_defaults(video, preset=DEFAULT_SITE):
    newest = preset == "2026-11"
    v = {"seed": 0, "author": "Emu Kanal", "length_seconds": 60, "progressive": True,
         "adaptive": True, "content_length": True, "clen": False, "status": "OK",
         "reason": "", "needs_visitor": False, "fault_403_after": None,
         "media_seconds": 2 if newest else 4, "media_sidx": False, "no_aac": False,
         "progressive_media": False, "h264_max": None, "vertical": False, "no_140": False,
         "refuse": {}, "itag18": None}
    # No default for token_wall: without one the scenario's wall applies; none for itag18
    # either (None: the scenario's).
    v.update(video)
    v.setdefault("media_seed", 0 if newest else v["seed"])
    if len(v["id"]) != 11:
        raise ValueError(f"video id must be 11 characters: {v['id']!r}")
    for language, texts in TRANSLATIONS.items():
        if v["reason"] and v["reason"] not in texts:
            raise ValueError(f"reason {v['reason']!r} has no wording in {language!r}")
    for mode in v["refuse"].values():
        if mode not in REFUSAL_MODES:
            raise ValueError(f"refusal mode must be one of {REFUSAL_MODES}: {mode!r}")
    if v["itag18"] is not None and v["itag18"] not in ITAG18_MODES:
        raise ValueError(f"itag18 must be one of {ITAG18_MODES}: {v['itag18']!r}")
    return v


def language_of(body):
    """The language a request asks its answer in: its context.client.hl, English by default."""
    client = body.get("context", {}).get("client", {})
    return str(client.get("hl") or "en").split("-")[0].lower()


def worded(text, language):
    """`text`, an English text of the site, as the site words it in `language`."""
    return TRANSLATIONS.get(language, {}).get(text, text)


def untranslated_texts(texts):
    """The scenario's untranslated texts as a set, each checked to be one the site words."""
    known = set().union(*(t.keys() for t in TRANSLATIONS.values()))
    for text in texts:
        if text not in known:
            raise ValueError(f"untranslated text {text!r} is none the site words")
    return set(texts)


def next_fault(fault):
    """The scenario's next_fault, checked: None, "reset", "silent" or an HTTP status."""
    if fault is None or fault in NEXT_FAULTS:
        return fault
    if isinstance(fault, int) and not isinstance(fault, bool) and 400 <= fault <= 599:
        return fault
    raise ValueError(f"next_fault must be one of {NEXT_FAULTS} or an HTTP status: {fault!r}")


def wall_defaults(wall):
    """A token wall (or a visitor wall) with its defaults, or None for none."""
    if not wall:
        return None
    w = {"after": TOKEN_WALL_AFTER, "crossing": "cut", "identity": [], "walled": 1,
         "visitors": [], **wall}
    if isinstance(w["identity"], str):
        w["identity"] = [w["identity"]]
    if w["crossing"] not in ("cut", "refuse"):
        raise ValueError(f"token_wall crossing must be cut or refuse: {w['crossing']!r}")
    return w


def later_calls(option):
    """The player call numbers that answer "try again later"."""
    if not option:
        return set()
    if "player_calls" in option:
        return set(option["player_calls"])
    first = option["after_calls"] + 1
    return set(range(first, first + option.get("count", 1)))


def b64url(raw):
    return base64.urlsafe_b64encode(raw).decode().rstrip("=")


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Site:
    """The site's state: the scenario, issued urls and visitor ids, the request log."""

    def __init__(self, scenario=None, log_path=None):
        self.lock = threading.Lock()
        self.secret = secrets.token_bytes(16)
        self.load(scenario or {}, log_path)

    def load(self, scenario, log_path=None):
        """Starts a fresh scenario: forgets urls, visitor ids and faults already spent.
        Makes the scenario's media files first (cached, see make_media)."""
        preset = scenario.get("site", DEFAULT_SITE)
        if preset not in SITE_STATES:
            raise ValueError(f"site must be one of {SITE_STATES}: {preset!r}")
        videos = {v["id"]: video_defaults(v, preset) for v in scenario.get("videos", [])}
        itag18 = scenario.get("itag18", "served")
        if itag18 not in ITAG18_MODES:
            raise ValueError(f"itag18 must be one of {ITAG18_MODES}: {itag18!r}")
        untranslated = untranslated_texts(scenario.get("untranslated", []))
        fault = next_fault(scenario.get("next_fault"))
        files = prepare_media(videos.values(), preset)
        with self.lock:
            self.scenario = scenario
            self.preset = preset
            self.videos = videos
            self.files = files  # (video id, itag) -> path of the file its urls serve
            self.playlists = {p["id"]: p for p in scenario.get("playlists", [])}
            self.mixes = {m["id"]: m for m in scenario.get("mixes", [])}
            ident = scenario.get("identity", {})
            self.refuse_first = ident.get("refuse_first")
            self.refuse = dict(ident.get("refuse", {}))
            self.stale = {k: set(v) for k, v in ident.get("stale_versions", {}).items()}
            self.first_identity = None
            self.player_429_left = 1 if scenario.get("player_429_once") else 0
            self.player_calls = 0
            self.later_calls = later_calls(scenario.get("try_again_later"))
            self.later_status = (scenario.get("try_again_later") or {}).get("status", "ERROR")
            self.token_wall = wall_defaults(scenario.get("token_wall"))
            self.visitor_wall = wall_defaults(scenario.get("visitor_wall"))
            self.browse_stale = set(scenario.get("browse_stale_web_versions", []))
            self.itag18 = itag18
            self.itag18_wall = wall_defaults({"identity": "ANDROID", "after": scenario.get(
                "itag18_after", TOKEN_WALL_AFTER)})
            self.untranslated = untranslated
            self.next_fault = fault
            self.ranged_pace = scenario.get("ranged_pace")
            self.unranged_pace = scenario.get("unranged_pace", 32768)
            self.player_delay = scenario.get("player_delay", 0)
            hold = scenario.get("hold") or {}
            self.hold_calls = set(hold.get("player_calls", []))
            self.hold_probe = bool(hold.get("probe"))
            self.hold_seconds = hold.get("seconds", 60)
            if getattr(self, "released", None):
                self.released.set()  # what the last scenario kept back goes now
            self.released = threading.Event()
            self.holding = 0
            self.urls = {}  # ei -> {video, itag, ua, host, size, served, faulty, client, ...}
            self.faulted_videos = set()
            self.visitors = []  # in the order they were handed out
            self.log_path = log_path
            self.records = []
            if log_path:
                open(log_path, "w").close()

    def log(self, record):
        with self.lock:
            self.records.append(record)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record, ensure_ascii=False) + "\n")

    def keep_back(self):
        """Keeps the calling answer back until release() or the scenario's hold seconds."""
        with self.lock:
            self.holding += 1
            released = self.released
        try:
            released.wait(self.hold_seconds)
        finally:
            with self.lock:
                self.holding -= 1

    def release(self):
        """Lets every answer kept back go."""
        self.released.set()

    def held(self):
        """How many answers are kept back now."""
        with self.lock:
            return self.holding

    # --- identities and visitor ids

    def gives_plain_urls(self, name):
        if self.preset in STATES_2026:
            return name in PLAIN_URL_CLIENTS_2026
        return name not in CIPHER_ONLY_CLIENTS

    def identity_refusal(self, name, version):
        """The refusal mode for this identity, or None when it is accepted."""
        with self.lock:
            if self.refuse_first and self.gives_plain_urls(name):
                if self.first_identity is None:
                    self.first_identity = (name, version)
                if self.first_identity == (name, version):
                    return self.refuse_first
            if version in self.stale.get(name, ()):
                return "stale"
            if name in self.refuse:
                return self.refuse[name]
            if self.preset in STATES_2026 and name in RETIRED_2026:
                return "bot"
            return None

    def take_player_call(self):
        """The number of this player call, 1-based over the scenario."""
        with self.lock:
            self.player_calls += 1
            return self.player_calls

    def take_429(self):
        with self.lock:
            if self.player_429_left:
                self.player_429_left -= 1
                return True
            return False

    def visitor_for(self, *offered):
        """Echoes a visitor id we issued, else issues a new one."""
        with self.lock:
            if "visitor_data" in self.scenario:
                if self.scenario["visitor_data"] not in self.visitors:
                    self.visitors.append(self.scenario["visitor_data"])
                return self.scenario["visitor_data"]
            for v in offered:
                if v in self.visitors:
                    return v
            v = "Cgt" + b64url(secrets.token_bytes(8)) + "KI" + b64url(secrets.token_bytes(6))
            v += "%3D%3D"
            self.visitors.append(v)
            return v

    def visitor_number(self, visitor):
        """1 for the first visitor id handed out, 2 for the next...; None for one never."""
        with self.lock:
            return self.visitors.index(visitor) + 1 if visitor in self.visitors else None

    def has_visitor(self, body_visitor, header_visitor):
        with self.lock:
            return body_visitor in self.visitors and header_visitor == body_visitor

    def wall_for(self, video, client, visitor=None, itag=None):
        """The wall that urls of `video`'s `itag` issued to `client` for `visitor` meet, or
        None: the token wall, else the wall of ANDROID's itag 18, else the visitor wall of
        VISIONOS."""
        wall = wall_defaults(video["token_wall"]) if "token_wall" in video else self.token_wall
        if wall and client in wall["identity"]:
            return wall
        if itag == 18 and client == "ANDROID" and self.itag18_mode(video) == "walled":
            return self.itag18_wall
        return self.visitor_wall if self.visitor_walled(client, visitor) else None

    def itag18_mode(self, video):
        """What becomes of ANDROID's itag 18 of `video` in the 2026 states (ITAG18_MODES)."""
        if self.preset not in STATES_2026:
            return "served"
        return video["itag18"] or self.itag18

    def visitor_walled(self, client, visitor):
        wall = self.visitor_wall
        if not wall or client != "VISIONOS":
            return False
        number = self.visitor_number(visitor)
        return visitor in wall["visitors"] or (number is not None and number <= wall["walled"])

    # --- signed media urls

    def sign(self, fields, ua):
        text = "&".join(f"{k}={fields[k]}" for k in fields["sparams"].split(","))
        text += "|" + hashlib.sha256(ua.encode()).hexdigest()
        return hmac.new(self.secret, text.encode(), hashlib.sha256).hexdigest().upper()

    def issue_url(self, video, itag, mime, size, ua, client_ip, client="", token=False,
                  clen=None, visitor=None):
        """A fresh signed url for one format of `video`, bound to `ua` and `client_ip`.
        `token`: the url demands a token we never have (403 from byte 0). `clen`: whether
        the url carries clen= (default: itag 18 of a video that asks for it). `visitor`:
        the visitor identity of the player call, which the visitor wall looks at."""
        wall = self.wall_for(video, client, visitor, itag)
        visitor_number = self.visitor_number(visitor)
        ei = b64url(secrets.token_bytes(12))
        host = MEDIA_HOSTS[sum(video["id"].encode()) % len(MEDIA_HOSTS)]
        fields = {"expire": str(int(time.time()) + EXPIRES_IN), "ei": ei, "ip": client_ip,
                  "id": "o-" + b64url(hashlib.sha256(video["id"].encode()).digest()[:24]),
                  "itag": str(itag), "source": "youtube", "requiressl": "yes",
                  "mime": mime.split(";")[0], "dur": f"{video['length_seconds']}.000"}
        sparams = "expire,ei,ip,id,itag,source,requiressl,mime"
        if clen if clen is not None else (itag == 18 and video["clen"]):
            fields["clen"] = str(size)
            sparams += ",clen"
        fields["sparams"] = sparams + ",dur"
        fields["sig"] = self.sign(fields, ua)
        with self.lock:
            faulty = (itag == 18 and video["fault_403_after"] is not None
                      and video["id"] not in self.faulted_videos)
            if faulty:
                self.faulted_videos.add(video["id"])
            self.urls[ei] = {"video": video["id"], "itag": itag, "ua": ua, "host": host,
                             "size": size, "served": 0, "faulty": faulty, "client": client,
                             "token": token, "wall": wall, "visitor": visitor_number,
                             "file": self.files.get((video["id"], itag)),
                             "seed": video["seed"] + (0 if itag == 18 else itag)}
        return f"https://{host}/videoplayback?" + urllib.parse.urlencode(fields), ei

    def cipher_url(self, video, itag, mime):
        """A signatureCipher value: the url comes without a usable signature."""
        host = MEDIA_HOSTS[sum(video["id"].encode()) % len(MEDIA_HOSTS)]
        fields = {"expire": str(int(time.time()) + EXPIRES_IN),
                  "ei": b64url(secrets.token_bytes(12)), "itag": str(itag),
                  "mime": mime.split(";")[0], "sparams": "expire,ei,itag,mime"}
        plain = f"https://{host}/videoplayback?" + urllib.parse.urlencode(fields)
        return urllib.parse.urlencode(
            {"s": b64url(secrets.token_bytes(40)), "sp": "sig", "url": plain})

    def format_size(self, video, itag):
        path = self.files.get((video["id"], itag))
        if path:
            return len(file_bytes(path))
        return video["size"] if itag == 18 else video["size"] // 2 + itag

    # --- media answers

    def media_answer(self, q, host, ua, client_ip, range_header):
        """How to answer a media request with query `q` (one value a key). A dict: status
        (200, 206, 403 or 416), url (the issued url's record, or None), refused ("token",
        "wall" or "fault" when that decided a 403), size, and for 2xx: start and end (end
        exclusive) of the range asked for, stop (where the bytes sent end: end, or the
        wall for a range cut short), how ("header", "query" or None for un-ranged)."""
        url = self.urls.get(q.get("ei"))
        answer = {"status": 403, "url": url, "refused": None}
        if not self.url_valid(q, url, host, ua, client_ip):
            return answer
        size = answer["size"] = url["size"]
        wanted, how = wanted_range(q.get("range"), range_header, size)
        if wanted is None:
            return {**answer, "status": 416}
        start, end = wanted
        with self.lock:
            faulty = url["faulty"] and url["served"] >= self.videos[url["video"]][
                "fault_403_after"]
        wall = url["wall"]
        stop = min(end, wall["after"]) if wall else end
        if url["token"]:
            return {**answer, "refused": "token"}
        if faulty:
            return {**answer, "refused": "fault"}
        if wall and (start >= wall["after"] or (stop < end and wall["crossing"] == "refuse")):
            return {**answer, "refused": "wall"}
        return {**answer, "status": 206 if how == "header" else 200, "start": start,
                "end": end, "stop": stop, "how": how}

    def url_valid(self, q, url, host, ua, client_ip):
        if url is None or url["host"] != host or "sparams" not in q or "sig" not in q:
            return False
        if any(k not in q for k in q["sparams"].split(",")):
            return False
        if not hmac.compare_digest(self.sign(q, ua), q["sig"]):
            return False  # a forged url, or a User-Agent other than the player call's
        return int(q["expire"]) > time.time() and q["ip"] == client_ip

    def media_data(self, url, start, end):
        """Bytes start..end-1 of what `url` serves."""
        if url["file"]:
            return file_bytes(url["file"])[start:end]
        return media_bytes(url["seed"], start, end)

    # --- answers

    def player_answer(self, body, visitor, header_visitor, ua, client_ip, note=None):
        """(http status, answer dict, ei list) for a player request. Fills `note` (a dict,
        when given) with what the request log keeps: player_call."""
        client = body.get("context", {}).get("client", {})
        name, version = client.get("clientName", ""), client.get("clientVersion", "")
        call = self.take_player_call()
        if note is not None:
            note["player_call"] = call
        context = {"responseContext": {"visitorData": visitor}}
        language = language_of(body)

        def refused(status, reason):
            return 200, {**context, **self.unplayable(status, reason, language)}, []

        if call in self.later_calls:
            return refused(self.later_status, TRY_LATER)
        if self.take_429():
            return 429, api_error(429), []
        refusal = self.identity_refusal(name, version)
        if refusal:
            return self.refusal_answer(refusal, refused)
        video = self.videos.get(body.get("videoId")) or endless_video(body.get("videoId"))
        if video is None:
            return refused("ERROR", UNAVAILABLE)
        if video["status"] != "OK":
            return refused(video["status"], video["reason"])
        refusal = video["refuse"].get(name)
        if name == "ANDROID" and self.itag18_mode(video) == "refused":
            refusal = refusal or "app"
        if refusal:
            return self.refusal_answer(refusal, refused)
        if video["needs_visitor"] and not self.has_visitor(client.get("visitorData"),
                                                           header_visitor):
            return refused("LOGIN_REQUIRED", BOT_CHECK)
        streaming, issued = self.streaming_data(video, name, ua, client_ip, visitor)
        answer = {**context, "playabilityStatus": {"status": "OK", "playableInEmbed": True},
                  "streamingData": streaming,
                  "videoDetails": {"videoId": video["id"], "title": video["title"],
                                   "lengthSeconds": str(video["length_seconds"]),
                                   "channelId": "UC" + "e" * 22, "author": video["author"],
                                   "viewCount": "1234", "isPrivate": False}}
        if video.get("player_padding"):
            answer["padding"] = [0] * (video["player_padding"] // 2)
        return 200, answer, issued

    @staticmethod
    def refusal_answer(mode, refused):
        """(http status, answer, ei list) of a refusal in one of REFUSAL_MODES; `refused`
        words a playability refusal as the request asked."""
        if mode == "stale":
            return 400, api_error(400), []
        if mode == "403":
            return 403, api_error(403), []
        return refused(*{"bot": ("LOGIN_REQUIRED", BOT_CHECK),
                         "unplayable": ("UNPLAYABLE", OTHER_APPS),
                         "app": ("UNPLAYABLE", APP_UNAVAILABLE)}[mode])

    def unplayable(self, status, reason, language):
        """A refusal worded in `language`, unless the site leaves its reason untranslated."""
        return unplayable(status, reason, language,
                          "en" if reason in self.untranslated else language)

    def streaming_data(self, video, name, ua, client_ip, visitor=None):
        if self.preset == "2026-09":
            return self.streaming_data_2026(video, name, ua, client_ip)
        if self.preset == "2026-11":
            return self.streaming_data_2026_11(video, name, ua, client_ip, visitor)
        return self.streaming_data_classic(video, name in CIPHER_ONLY_CLIENTS, ua, client_ip)

    def streaming_data_classic(self, video, cipher_only, ua, client_ip):
        formats, adaptive, issued = [], [], []

        def place(fmt, itag, mime, size):
            if cipher_only:
                fmt["signatureCipher"] = self.cipher_url(video, itag, mime)
            else:
                fmt["url"], ei = self.issue_url(video, itag, mime, size, ua, client_ip)
                issued.append(ei)

        if video["progressive"]:
            size = self.format_size(video, 18)
            fmt = progressive_format(video, size)
            place(fmt, 18, PROGRESSIVE_MIME, size)
            formats.append(fmt)
        if video["adaptive"]:
            for itag, mime, label, width, height, has_url in ADAPTIVE:
                size = video["size"] // 2 + itag
                fmt = {"itag": itag, "mimeType": mime, "bitrate": 1000000,
                       "contentLength": str(size),
                       "approxDurationMs": str(video["length_seconds"] * 1000)}
                if label:
                    fmt.update(qualityLabel=label, width=width, height=height, fps=30,
                               quality="hd1080")
                else:
                    fmt.update(quality="tiny", audioQuality="AUDIO_QUALITY_MEDIUM",
                               audioSampleRate="44100", audioChannels=2)
                if has_url:
                    place(fmt, itag, mime, size)
                adaptive.append(fmt)
        return streaming(formats, adaptive), issued

    def placer(self, video, name, ua, client_ip, issued, visitor=None):
        """What gives a format its address in the 2026 states: a plain url (noted in `issued`)
        for the identities that get them, a signatureCipher for the others."""
        def place(fmt, itag, mime, size, token=False):
            if name not in PLAIN_URL_CLIENTS_2026:
                fmt["signatureCipher"] = self.cipher_url(video, itag, mime)
                return
            if itag == 18 and self.itag18_mode(video) == "403":
                token = True
            fmt["url"], ei = self.issue_url(video, itag, mime, size, ua, client_ip, name,
                                            token=token, clen=None if itag == 18 else True,
                                            visitor=visitor)
            issued.append(ei)
        return place

    def streaming_data_2026(self, video, name, ua, client_ip):
        """VISIONOS: adaptive formats only, plain urls; ANDROID: itag 18 with a plain url,
        adaptive urls that demand a token; everyone else: signatureCipher only."""
        formats, adaptive, issued = [], [], []
        place = self.placer(video, name, ua, client_ip, issued)

        if video["progressive"] and name != "VISIONOS":
            size = self.format_size(video, 18)
            fmt = progressive_format(video, size)
            place(fmt, 18, PROGRESSIVE_MIME, size)
            formats.append(fmt)
        for itag, (mime, *_) in ADAPTIVE_2026.items():
            if not video["adaptive"] or (itag == 140 and video["no_aac"]):
                continue
            size = self.format_size(video, itag)
            fmt = adaptive_format(video, itag, size)
            if not (itag == 251 and video["no_aac"]) and itag not in NO_URL_2026_09:
                place(fmt, itag, mime, size, token=name == "ANDROID")
            adaptive.append(fmt)
        return streaming(formats, adaptive), issued

    def streaming_data_2026_11(self, video, name, ua, client_ip, visitor):
        """VISIONOS: the whole ladder with plain urls; ANDROID: itag 18 with a plain url, the
        same adaptive formats with urls that demand a token; everyone else: signatureCipher."""
        formats, adaptive, issued = [], [], []
        place = self.placer(video, name, ua, client_ip, issued, visitor)

        if video["progressive"] and name != "VISIONOS":
            size = self.format_size(video, 18)
            fmt = progressive_format(video, size)
            place(fmt, 18, PROGRESSIVE_MIME, size)
            formats.append(fmt)
        for row in listed_2026_11(video):
            size = self.format_size(video, row[0])
            fmt = ladder_format(video, row, size)
            place(fmt, row[0], row[1], size, token=name == "ANDROID")
            adaptive.append(fmt)
        return streaming(formats, adaptive), issued

    def browse_answer(self, body, visitor):
        """(http status, answer) for a browse request: a first or a later playlist page."""
        context = {"responseContext": {"visitorData": visitor}}
        client = body.get("context", {}).get("client", {})
        language = language_of(body)
        if client.get("clientName") == "WEB" and client.get("clientVersion") in self.browse_stale:
            return 400, api_error(400)
        if "continuation" in body:
            try:
                ref = json.loads(unb64url(body["continuation"][len("4qmFsgK"):]))
                playlist = self.playlists[ref["p"]]
                page = int(ref["n"])
            except (ValueError, KeyError, TypeError):
                return 400, api_error(400, "Request contains an invalid argument.",
                                      "INVALID_ARGUMENT")
            items = page_items(playlist, page, self.titles(), language)
            return 200, {**context, "onResponseReceivedActions": [{
                "clickTrackingParams": "CAAQhGciEwi",
                "appendContinuationItemsAction": {"continuationItems": items,
                                                  "targetId": "pl-video-list"}}]}
        playlist = self.playlists.get(str(body.get("browseId", ""))[2:])
        if playlist is None or not str(body.get("browseId", "")).startswith("VL"):
            return 200, {**context, "alerts": [{"alertRenderer": {
                "type": "ERROR", "text": {"runs": [{"text": worded(NO_PLAYLIST, language)}]}}}]}
        if playlist.get("deep"):
            return 200, b"[" * playlist["deep"] + b"]" * playlist["deep"]
        page = first_page(playlist, self.titles(), self.header_shape(playlist), language)
        return 200, {**context, **page}

    def header_shape(self, playlist):
        default = "both" if self.preset == "2026-09" or "stated_count" in playlist else "none"
        shape = playlist.get("header_shape", self.scenario.get("header_shape", default))
        if shape not in HEADER_SHAPES:
            raise ValueError(f"header_shape must be one of {HEADER_SHAPES}: {shape!r}")
        return shape

    def titles(self):
        return {vid: v["title"] for vid, v in self.videos.items()}

    def next_answer(self, body, visitor):
        context = {"responseContext": {"visitorData": visitor}}
        mix = self.mixes.get(body.get("playlistId"))
        if mix is None:
            return 200, {**context, "contents": {"twoColumnWatchNextResults": {}}}
        ids = mix["videos"]
        start = ids.index(body["videoId"]) if body.get("videoId") in ids else 0
        panel = []
        for k in range(25):  # a mix never ends: it wraps around
            vid = ids[(start + k) % len(ids)]
            title = self.videos[vid]["title"] if vid in self.videos else vid
            panel.append({"playlistPanelVideoRenderer": {
                "videoId": vid, "title": {"simpleText": title},
                "navigationEndpoint": {"watchEndpoint": {"videoId": vid,
                                                         "playlistId": mix["id"]}}}})
        return 200, {**context, "contents": {"twoColumnWatchNextResults": {"playlist": {
            "playlist": {"title": mix["title"], "playlistId": mix["id"], "isInfinite": True,
                         "contents": panel}}}}}


def prepare_media(videos, preset):
    """Makes (or finds in the cache) every file the videos' urls serve, two at a time, the
    costly ones first. Returns {(video id, itag): path}."""
    wanted = {}
    for v in videos:
        key = (v["media_seconds"], v["media_seed"])
        if v["progressive_media"]:
            wanted[(v["id"], 18)] = ("progressive", v["media_seconds"], v["seed"], False)
        if preset == "2026-09" and v["adaptive"]:
            for itag, kind in FILE_ITAGS_2026.items():
                if not (itag == 140 and v["no_aac"]):
                    wanted[(v["id"], itag)] = (kind, *key, v["media_sidx"])
        if preset == "2026-11":
            for itag, kind in file_kinds_2026_11(v).items():
                wanted[(v["id"], itag)] = (kind, *key, v["media_sidx"])
    distinct = sorted(set(wanted.values()), key=lambda args: -media_cost(args[0]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        made = dict(zip(distinct, pool.map(lambda args: make_media.media_file(*args),
                                           distinct)))
    return {where: made[args] for where, args in wanted.items()}


def media_cost(kind):
    """About how many pixels a kind of file encodes: the order to make them in."""
    if kind.startswith("h264-"):
        width, height, fps = make_media.ladder_size(kind)
        return width * height * fps
    return 0


def file_kinds_2026_11(video):
    """{itag: make_media kind} of the listed formats of `video` that serve real files."""
    kinds = {}
    for itag, mime, *_ in listed_2026_11(video):
        if mime in (AVC_MAIN, AVC_HIGH):
            kinds[itag] = f"h264-{itag}" + ("-vertical" if video["vertical"] else "")
        elif mime == AAC:
            kinds[itag] = f"aac-{itag}"
    return kinds


def h264_limit(h264_max):
    """(shorter side, fps) at which the H.264 ladder stops: 480 -> (480, any fps), "720p"
    -> (720, 30), "720p60" -> (720, 60)."""
    if h264_max is None:
        return 1080, 60
    if isinstance(h264_max, int):
        return h264_max, 60
    m = re.fullmatch(r"(\d+)p(\d*)", h264_max)
    if not m:
        raise ValueError(f"h264_max must be a height or a label like 720p60: {h264_max!r}")
    return int(m.group(1)), int(m.group(2) or 30)


def listed_2026_11(video):
    """The rows of FORMATS_2026_11 that the site lists for `video`."""
    if not video["adaptive"]:
        return []
    side, fps = h264_limit(video["h264_max"])
    rows = []
    for row in FORMATS_2026_11:
        itag, mime, _, short, rate, _ = row
        if mime in (AVC_MAIN, AVC_HIGH) and (short > side or rate > fps):
            continue
        if (itag == 140 and video["no_140"]) or (mime == AAC and video["no_aac"]):
            continue
        rows.append(row)
    return rows


def ladder_format(video, row, size):
    """A 2026-11 adaptive format as the player lists it, without its url."""
    itag, mime, label, short, fps, bitrate = row
    fmt = {"itag": itag, "mimeType": mime, "bitrate": bitrate, "contentLength": str(size),
           "lastModified": "1700000000000000", "projectionType": "RECTANGULAR",
           "approxDurationMs": str(video["length_seconds"] * 1000)}
    if label:
        long_side = {h: w for w, h, _ in make_media.LADDER.values()}[short]
        width, height = (short, long_side) if video["vertical"] else (long_side, short)
        fmt.update(qualityLabel=label, width=width, height=height, fps=fps,
                   quality=QUALITY_NAMES[short])
    else:
        fmt.update(quality="tiny", audioSampleRate="48000" if mime == OPUS else "44100",
                   audioChannels=2, audioQuality="AUDIO_QUALITY_LOW" if bitrate < 60000
                   else "AUDIO_QUALITY_MEDIUM")
    return fmt


def wanted_range(query_range, range_header, size):
    """((start, end), how) with end exclusive; how is "query", "header" or None. The range
    comes from the range= query parameter, else the Range header; (None, how) when it lies
    outside the media."""
    spec, how = query_range, "query"
    if spec is None:
        if range_header is None:
            return (0, size), None
        m = re.fullmatch(r"\s*bytes=(\d+)-(\d*)\s*", range_header)
        if not m:
            return (0, size), None
        spec, how = f"{m.group(1)}-{m.group(2)}", "header"
    m = re.fullmatch(r"(\d+)-(\d*)", spec)
    if not m or int(m.group(1)) >= size:
        return None, how
    start = int(m.group(1))
    end = min(size, int(m.group(2)) + 1) if m.group(2) else size
    if end <= start:
        return None, how
    return (start, end), how


def streaming(formats, adaptive):
    data = {"expiresInSeconds": str(EXPIRES_IN), "adaptiveFormats": adaptive,
            "serverAbrStreamingUrl": f"https://{MEDIA_HOSTS[0]}/videoplayback?sabr=1"}
    if formats:
        data["formats"] = formats
    return data


def progressive_format(video, size):
    """itag 18 as the player lists it, without its url."""
    fmt = {"itag": 18, "mimeType": PROGRESSIVE_MIME, "bitrate": 503000, "width": 640,
           "height": 360, "lastModified": "1700000000000000", "quality": "medium",
           "fps": 30, "qualityLabel": "360p", "projectionType": "RECTANGULAR",
           "audioQuality": "AUDIO_QUALITY_LOW", "audioSampleRate": "44100",
           "audioChannels": 2,
           "approxDurationMs": str(video["length_seconds"] * 1000)}
    if video["content_length"]:
        fmt["contentLength"] = str(size)
    return fmt


def adaptive_format(video, itag, size):
    """A 2026-09 adaptive format as the player lists it, without its url."""
    mime, label, width, height, bitrate = ADAPTIVE_2026[itag]
    fmt = {"itag": itag, "mimeType": mime, "bitrate": bitrate, "contentLength": str(size),
           "lastModified": "1700000000000000", "projectionType": "RECTANGULAR",
           "approxDurationMs": str(video["length_seconds"] * 1000)}
    if label:
        fmt.update(qualityLabel=label, width=width, height=height, fps=30,
                   quality="medium" if height == 360 else "hd1080")
    else:
        fmt.update(quality="tiny", audioQuality="AUDIO_QUALITY_MEDIUM",
                   audioSampleRate="48000" if "opus" in mime else "44100", audioChannels=2)
    return fmt


def api_error(code, message=None, status=None):
    default_message, default_status = API_ERRORS.get(code, ("", ""))
    return {"error": {"code": code, "message": message or default_message,
                      "status": status or default_status}}


def unplayable(status, reason, language="en", reason_language=None):
    """A refusal worded in `language` (its reason in `reason_language`, when given): the status
    alone is the same in every language."""
    reason = worded(reason, reason_language or language)
    return {"playabilityStatus": {
        "status": status, "reason": reason,
        "errorScreen": {"playerErrorMessageRenderer": {
            "reason": {"simpleText": reason},
            "subreason": {"runs": [{"text": worded(SUBREASON, language)}]}}}}}


# --- playlist pages

def page_spec(playlist, page):
    pages = playlist.get("pages") or [{"items": "old", "token": "old"}]
    return pages[min(page, len(pages) - 1)]


def page_count(playlist):
    """The number of pages served: stop_after_pages cuts the list short."""
    if playlist.get("endless"):
        return sys.maxsize
    size = playlist.get("page_size", 100)
    count = max(1, -(-len(playlist["entries"]) // size))
    return min(count, playlist.get("stop_after_pages") or count)


def endless_id(n):
    return f"endl{n:07d}"


def endless_video(vid):
    """The video of an endless playlist's made-up entry `vid`, or None for any other id."""
    if not (isinstance(vid, str) and re.fullmatch(r"endl\d{7}", vid)):
        return None
    return video_defaults({"id": vid, "title": f"Sonsuz {int(vid[4:])}", "size": 2000,
                           "seed": int(vid[4:]) % 251, "adaptive": False})


def entry_title(entry, titles, language="en"):
    if isinstance(entry, dict):
        return worded(HIDDEN_TITLES[entry["kind"]], language)
    made_up = endless_video(entry)
    return titles.get(entry, made_up["title"] if made_up else entry)


def old_item(entry, index, title):
    vid = entry["id"] if isinstance(entry, dict) else entry
    item = {"videoId": vid, "thumbnail": {"thumbnails": []},
            "title": {"runs": [{"text": title}]}, "index": {"simpleText": str(index + 1)},
            "navigationEndpoint": {"watchEndpoint": {"videoId": vid}}}
    if isinstance(entry, dict):
        item["isPlayable"] = False
    else:
        item.update(isPlayable=True, lengthSeconds="60",
                    lengthText={"simpleText": "1:00"},
                    shortBylineText={"runs": [{"text": "Emu Kanal"}]})
    return {"playlistVideoRenderer": item}


def lockup(content_id, content_type, title):
    return {"lockupViewModel": {
        "contentImage": {"thumbnailViewModel": {"image": {"sources": []}}},
        "metadata": {"lockupMetadataViewModel": {
            "title": {"content": title},
            "metadata": {"contentMetadataViewModel": {"metadataRows": []}}}},
        "contentId": content_id, "contentType": content_type,
        "rendererContext": {"commandContext": {}}}}


def continuation_entry(style, token):
    command = {"continuationCommand": {"token": token,
                                       "request": "CONTINUATION_REQUEST_TYPE_BROWSE"}}
    if style == "2026":
        return {"continuationItemViewModel": {"continuationCommand": {
            "innertubeCommand": {"clickTrackingParams": "CBQQ7zsYAA", **command}}}}
    if style == "2025":
        endpoint = {"commandExecutorCommand": {"commands": [
            {"clickTrackingParams": "CBQQ7zsYAA",
             "playlistVotingRefreshPopupCommand": {"command": {}}},
            {"clickTrackingParams": "CBQQ7zsYAA", **command}]}}
    else:
        endpoint = {"clickTrackingParams": "CBQQ7zsYAA", **command}
    return {"continuationItemRenderer": {"trigger": "CONTINUATION_TRIGGER_ON_ITEM_SHOWN",
                                         "continuationEndpoint": endpoint}}


def page_items(playlist, page, titles, language="en"):
    """The items of one page, ending with the continuation entry unless it is the last."""
    size = playlist.get("page_size", 100)
    spec = page_spec(playlist, page)
    items = []
    entries = playlist["entries"][page * size:(page + 1) * size]
    if playlist.get("endless"):
        entries += [endless_id(n) for n in range(page * size + len(entries), (page + 1) * size)]
    for k, entry in enumerate(entries):
        index = page * size + k
        shape = spec["items"]
        if shape == "mixed":
            shape = "old" if k % 2 == 0 else "new"
        # Only playable videos take the new shape: unavailable entries keep the old one.
        if shape == "new" and not isinstance(entry, dict):
            items.append(lockup(entry, "LOCKUP_CONTENT_TYPE_VIDEO", entry_title(entry, titles)))
        else:
            items.append(old_item(entry, index, entry_title(entry, titles, language)))
    if spec["items"] != "old":
        # A recommended playlist sits among the videos; it is not one of them.
        items.insert(min(3, len(items)), lockup(
            "PLemuRecommended0000", "LOCKUP_CONTENT_TYPE_PLAYLIST", "Önerilen oynatma listesi"))
    if page + 1 < page_count(playlist):
        token = "4qmFsgK" + b64url(json.dumps({"p": playlist["id"], "n": page + 1}).encode())
        items.append(continuation_entry(spec.get("token", "old"), token))
    return items


def first_page(playlist, titles, header_shape="none", hl="en"):
    items = page_items(playlist, 0, titles, hl)
    if page_spec(playlist, 0)["items"] == "new":
        section = {"itemSectionRenderer": {"contents": items}}
    else:
        section = {"itemSectionRenderer": {"contents": [{"playlistVideoListRenderer": {
            "contents": items, "playlistId": playlist["id"], "isEditable": False}}]}}
    title = playlist["title"]
    page = {
        "contents": {"twoColumnBrowseResultsRenderer": {"tabs": [{"tabRenderer": {
            "selected": True, "content": {"sectionListRenderer": {"contents": [section]}}}}]}},
        "header": {"pageHeaderRenderer": {"pageTitle": title}},
        "metadata": {"playlistMetadataRenderer": {"title": title, "description": ""}},
        "microformat": {"microformatDataRenderer": {"title": title}},
    }
    count = playlist.get("stated_count", len(playlist["entries"]))
    if header_shape in ("new", "both"):
        page["header"]["pageHeaderRenderer"]["content"] = new_header(title, count, hl)
    if header_shape in ("old", "both"):
        page["header"]["playlistHeaderRenderer"] = old_header(playlist, count, hl)
        number, word = count_words(count, hl)
        page["sidebar"] = {"playlistSidebarRenderer": {"items": [
            {"playlistSidebarPrimaryInfoRenderer": {
                "title": {"runs": [{"text": title}]},
                "stats": [{"runs": [{"text": number}, {"text": word}]},
                          {"simpleText": views_text(hl)}]}}]}}
    return page


def count_words(count, hl):
    """(number, word) of a stated video count as the site writes it in language `hl`:
    ("1.234", " video") in Turkish, ("1,234", " videos") in English."""
    if hl.startswith("tr"):
        return f"{count:,}".replace(",", "."), " video"
    return f"{count:,}", " video" if count == 1 else " videos"


def views_text(hl):
    if hl.startswith("tr"):
        return f"{VIEW_COUNT:,}".replace(",", ".") + " görüntüleme"
    return f"{VIEW_COUNT:,} views"


def old_header(playlist, count, hl):
    """The older playlistHeaderRenderer: the count in numVideosText runs."""
    number, word = count_words(count, hl)
    return {"playlistId": playlist["id"], "title": {"simpleText": playlist["title"]},
            "numVideosText": {"runs": [{"text": number}, {"text": word}]},
            "viewCountText": {"simpleText": views_text(hl)},
            "ownerText": {"runs": [{"text": "Emu Kanal"}]}}


def new_header(title, count, hl):
    """The newer pageHeaderViewModel: the count is one metadata part among others."""
    number, word = count_words(count, hl)
    playlist_word = "Oynatma listesi" if hl.startswith("tr") else "Playlist"
    rows = [{"metadataParts": [{"text": {"content": "Emu Kanal"}}]},
            {"metadataParts": [{"text": {"content": playlist_word}},
                               {"text": {"content": number + word}},
                               {"text": {"content": views_text(hl)}}]}]
    return {"pageHeaderViewModel": {
        "title": {"dynamicTextViewModel": {"text": {"content": title}}},
        "metadata": {"contentMetadataViewModel": {"metadataRows": rows,
                                                  "delimiter": " • "}}}}


# --- HTTP
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "emulated-site"
    sys_version = ""

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):  # the JSON log is enough
        pass

    @property
    def site(self):
        return self.server.site

    def do_GET(self):
        self.handle_any("GET")

    def do_HEAD(self):
        self.handle_any("HEAD")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        parts = urllib.parse.urlsplit(self.path)
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        self.record = {"t": round(time.time(), 3), "method": method, "host": host,
                       "path": parts.path, "query": parts.query,
                       "headers": {h: self.headers[h] for h in LOGGED_HEADERS
                                   if self.headers.get(h) is not None},
                       "status": 0, "bytes": 0}
        try:
            body = self.read_body()
            if host in MEDIA_HOSTS and parts.path == "/videoplayback" and method != "POST":
                self.media(method, host, urllib.parse.parse_qs(parts.query))
            elif host in API_HOSTS and method == "POST" and parts.path.startswith("/youtubei/v1/"):
                self.api(parts.path[len("/youtubei/v1/"):], body)
            else:
                self.reply_bytes(404, b"Not Found", "text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            self.close_connection = True
        finally:
            self.record["end_t"] = round(time.time(), 4)
            self.site.log(self.record)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            raise ConnectionResetError("body too large")
        return self.rfile.read(length) if length else b""

    # JSON endpoints

    def api(self, endpoint, raw):
        try:
            body = json.loads(raw or b"{}")
            if not isinstance(body, dict):
                raise ValueError
        except ValueError:
            return self.reply_json(400, api_error(400, "Invalid JSON payload received.",
                                                  "INVALID_ARGUMENT"))
        client = body.get("context", {}).get("client", {})
        for key in ("clientName", "clientVersion", "visitorData"):
            if key in client:
                self.record[key] = client[key]
        for key in ("videoId", "browseId", "continuation", "playlistId"):
            if key in body:
                self.record[key] = body[key]
        if endpoint == "next" and self.site.next_fault:
            # A page that fails hands out no visitor identity.
            self.record["fault"] = self.site.next_fault
            return self.fail_next(self.site.next_fault)
        header_visitor = self.headers.get("X-Goog-Visitor-Id")
        visitor = self.site.visitor_for(client.get("visitorData"), header_visitor)
        self.record.update(visitor=visitor, visitor_number=self.site.visitor_number(visitor))
        if endpoint == "player":
            time.sleep(self.site.player_delay)
            status, answer, issued = self.site.player_answer(
                body, visitor, header_visitor, self.headers.get("User-Agent", ""),
                self.client_address[0], self.record)
            if self.record["player_call"] in self.site.hold_calls:
                self.site.keep_back()
            if status != 429:
                self.record["issued"] = issued
                playability = answer.get("playabilityStatus", {})
                self.record["playability"] = playability.get("status")
                if playability.get("reason"):
                    self.record["reason"] = playability["reason"]
        elif endpoint == "browse":
            status, answer = self.site.browse_answer(body, visitor)
        elif endpoint == "next":
            status, answer = self.site.next_answer(body, visitor)
        else:
            return self.reply_bytes(404, b"Not Found", "text/plain")
        self.reply_json(status, answer)

    def fail_next(self, fault):
        """Answers a `next` request as next_fault says: a reset, silence, or an error status."""
        self.close_connection = fault in NEXT_FAULTS
        if fault == "reset":
            # Closed with nothing sent: the kernel sends RST instead of FIN.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        elif fault == "silent":
            self.stay_silent()
        else:
            self.reply_json(fault, api_error(fault))

    def stay_silent(self):
        """Sends nothing until the client gives up and closes, the answers kept back are let go
        (release(), or another scenario), or SILENT_SECONDS pass."""
        released = self.site.released
        deadline = time.monotonic() + SILENT_SECONDS
        self.connection.settimeout(0.2)
        while time.monotonic() < deadline and not released.is_set():
            try:
                if not self.connection.recv(4096):
                    return
            except TimeoutError:
                continue
            except OSError:  # ssl.SSLError too
                return

    def reply_json(self, status, answer):
        # Bytes are sent as they are: JSON too deep for the json module to write.
        data = answer if isinstance(answer, bytes) else json.dumps(
            answer, ensure_ascii=False, separators=(",", ":")).encode()
        extra = {}
        if "gzip" in (self.headers.get("Accept-Encoding") or ""):
            data = gzip.compress(data, 5)
            extra["Content-Encoding"] = "gzip"
        self.reply_bytes(status, data, "application/json; charset=UTF-8", extra)

    def reply_bytes(self, status, data, content_type, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.record["status"] = status
        if self.command != "HEAD":
            self.wfile.write(data)
            self.record["bytes"] = len(data)

    # media

    def media(self, method, host, query):
        q = {k: v[0] for k, v in query.items()}
        self.record["ei"] = q.get("ei")
        plan = self.site.media_answer(q, host, self.headers.get("User-Agent", ""),
                                      self.client_address[0], self.headers.get("Range"))
        url = plan["url"]
        if url:
            self.record.update(url_ua=url["ua"], itag=url["itag"], video=url["video"],
                               url_client=url["client"], url_visitor=url["visitor"],
                               url_walled=bool(url["wall"]))
        if plan["refused"]:
            self.record["refused"] = plan["refused"]
        if plan["status"] == 403:
            return self.reply_bytes(403, b"", "text/plain")
        if plan["status"] == 416:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{plan['size']}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.record["status"] = 416
            return
        start, end, stop = plan["start"], plan["end"], plan["stop"]
        if self.site.hold_probe and (start, end) == (0, 1):
            self.site.keep_back()
        self.record["range"] = [start, end - 1]
        self.send_response(plan["status"])
        self.send_header("Content-Type", q.get("mime", "video/mp4"))
        self.send_header("Content-Length", str(end - start))
        if plan["how"] == "header":
            self.send_header("Content-Range", f"bytes {start}-{end - 1}/{plan['size']}")
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        self.record["status"] = plan["status"]
        if method == "HEAD":
            return
        pace = self.site.ranged_pace if plan["how"] else self.site.unranged_pace
        self.send_paced(url, start, stop, pace)
        if stop < end:
            # The wall: the headers promised the whole range; the bytes end here.
            self.record["cut"] = "wall"
            self.wfile.flush()
            self.close_connection = True

    def send_paced(self, url, start, end, pace):
        block = 64 * 1024
        began = time.monotonic()
        pos = start
        while pos < end:
            n = min(block, end - pos)
            self.wfile.write(self.site.media_data(url, pos, pos + n))
            self.record.setdefault("first_byte_t", round(time.time(), 4))
            self.record["last_byte_t"] = round(time.time(), 4)
            pos += n
            self.record["bytes"] = pos - start
            with self.site.lock:
                url["served"] += n
            if pace:
                ahead = (pos - start) / pace - (time.monotonic() - began)
                if ahead > 0:
                    time.sleep(ahead)


class SiteServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, site, cert, key):
        super().__init__(address, Handler)
        self.site = site
        self.idle = threading.Condition()
        self.connections = 0  # taken and not yet ended
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.tls.set_alpn_protocols(["http/1.1"])

    def finish_request(self, request, client_address):
        # The handshake runs here, in the connection's own thread.
        request.settimeout(30)
        try:
            tls_socket = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls_socket, client_address)
        finally:
            try:
                tls_socket.close()
            except OSError:
                pass

    def process_request(self, request, client_address):
        # Counted before its thread starts: a request can only come over a connection counted.
        with self.idle:
            self.connections += 1
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass
        with self.idle:
            self.connections -= 1
            self.idle.notify_all()

    def wait_idle(self, timeout):
        """Waits until every connection taken has ended, so every request has its record in
        the log; False if some are still open after `timeout` seconds."""
        with self.idle:
            return self.idle.wait_for(lambda: self.connections == 0, timeout)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if not isinstance(exc, (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


def start(site, cert, key, host="127.0.0.1", port=443):
    """Serves `site` from a background thread; returns the server (call shutdown())."""
    server = SiteServer((host, port), site, cert, key)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", required=True, help="scenario JSON file")
    parser.add_argument("--log", help="request log, one JSON object a line")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    args = parser.parse_args()
    with open(args.scenario, encoding="utf-8") as f:
        site = Site(json.load(f), args.log)
    server = SiteServer((args.host, args.port), site, args.cert, args.key)
    print(f"serving on {args.host}:{args.port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
