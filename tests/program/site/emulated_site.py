#!/usr/bin/python3
"""An HTTPS stand-in for the video site, for whole-program tests.

It answers the JSON endpoints on www.youtube.com / youtubei.googleapis.com and the media
hosts rrN---sn-emuN.googlevideo.com the way the real site does, as far as we know it, and
behaves as a scenario says: which videos and playlists exist, which identities it refuses,
which faults it injects. Every request is appended to a JSON-lines log so that tests can
check what the program asked for.

A scenario is a dict (or a JSON file given with --scenario):
  videos: [{id, title, size, seed, author, length_seconds,
            progressive (itag 18 listed, default true), adaptive (default true),
            content_length (contentLength on itag 18, default true), clen (clen= in its url),
            status / reason (playability for every identity, default OK),
            needs_visitor (refused unless an issued visitorData comes in body and header),
            fault_403_after (bytes its first url serves before it answers 403)}]
  playlists: [{id, title, entries: ["VIDEO_ID" | {"id": ..., "kind": "deleted"|"private"}],
               page_size (default 100), pages: [{"items": "old"|"new"|"mixed",
               "token": "old"|"2025"|"2026"}] (the last entry repeats for later pages)}]
  mixes: [{id, title, videos: [ids]}]  (an endless list served by /next)
  identity: {refuse_first: "stale"|"bot"|"403" (whichever identity that could get plain urls
             asks the player first is refused, and only that one), refuse: {NAME: same modes},
             stale_versions: {NAME: [versions]}}
  player_429_once: the first player call gets HTTP 429
  ranged_pace: bytes/s for ranged media answers (default: as fast as possible)
  unranged_pace: bytes/s for un-ranged media answers (default 32768, like the real site)

Standard library only. tests/program/site/example_scenario.json shows the JSON form.
"""

import argparse
import base64
import gzip
import hashlib
import hmac
import http.server
import json
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

MEDIA_HOSTS = [f"rr{n}---sn-emu{n}.googlevideo.com" for n in range(1, 5)]
API_HOSTS = ("www.youtube.com", "youtubei.googleapis.com")
# Identities whose urls arrive only as signatureCipher, as on the real site: they need the
# site's JavaScript, which no well-behaved client of ours runs.
CIPHER_ONLY_CLIENTS = ("WEB", "MWEB", "TVHTML5", "IOS")
EXPIRES_IN = 21540
MAX_BODY = 1 << 20
LOGGED_HEADERS = ("user-agent", "range", "x-goog-visitor-id", "x-youtube-client-name",
                  "x-youtube-client-version", "accept-encoding")

BOT_CHECK = "Sign in to confirm you're not a bot"
UNAVAILABLE = "This video is unavailable"
API_ERRORS = {
    400: ("Precondition check failed.", "FAILED_PRECONDITION"),
    403: ("The caller does not have permission", "PERMISSION_DENIED"),
    429: ("Resource has been exhausted (e.g. check quota).", "RESOURCE_EXHAUSTED"),
}

ADAPTIVE = [  # itag, mimeType, qualityLabel, width, height, has url
    (137, 'video/mp4; codecs="avc1.640028"', "1080p", 1920, 1080, True),
    (248, 'video/webm; codecs="vp9"', "1080p", 1920, 1080, False),
    (140, 'audio/mp4; codecs="mp4a.40.2"', None, None, None, True),
    (251, 'audio/webm; codecs="opus"', None, None, None, False),
]


def media_bytes(seed, start, end):
    """Bytes start..end-1 of the media whose byte i is (i*7 + seed) % 251."""
    if end <= start:
        return b""
    period = bytes((i * 7 + seed) % 251 for i in range(251))
    offset = start % 251
    count = end - start
    repeats = (offset + count) // 251 + 1
    return (period * repeats)[offset:offset + count]


def video_defaults(video):
    v = {"seed": 0, "author": "Emu Kanal", "length_seconds": 60, "progressive": True,
         "adaptive": True, "content_length": True, "clen": False, "status": "OK",
         "reason": "", "needs_visitor": False, "fault_403_after": None}
    v.update(video)
    if len(v["id"]) != 11:
        raise ValueError(f"video id must be 11 characters: {v['id']!r}")
    return v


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
        """Starts a fresh scenario: forgets urls, visitor ids and faults already spent."""
        with self.lock:
            self.scenario = scenario
            self.videos = {v["id"]: video_defaults(v) for v in scenario.get("videos", [])}
            self.playlists = {p["id"]: p for p in scenario.get("playlists", [])}
            self.mixes = {m["id"]: m for m in scenario.get("mixes", [])}
            ident = scenario.get("identity", {})
            self.refuse_first = ident.get("refuse_first")
            self.refuse = dict(ident.get("refuse", {}))
            self.stale = {k: set(v) for k, v in ident.get("stale_versions", {}).items()}
            self.first_identity = None
            self.player_429_left = 1 if scenario.get("player_429_once") else 0
            self.ranged_pace = scenario.get("ranged_pace")
            self.unranged_pace = scenario.get("unranged_pace", 32768)
            self.urls = {}  # ei -> {video, itag, ua, host, served, faulty}
            self.faulted_videos = set()
            self.visitors = set()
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

    # --- identities and visitor ids

    def identity_refusal(self, name, version):
        """The refusal mode for this identity, or None when it is accepted."""
        with self.lock:
            if self.refuse_first and name not in CIPHER_ONLY_CLIENTS:
                if self.first_identity is None:
                    self.first_identity = (name, version)
                if self.first_identity == (name, version):
                    return self.refuse_first
            if version in self.stale.get(name, ()):
                return "stale"
            return self.refuse.get(name)

    def take_429(self):
        with self.lock:
            if self.player_429_left:
                self.player_429_left -= 1
                return True
            return False

    def visitor_for(self, *offered):
        """Echoes a visitor id we issued, else issues a new one."""
        with self.lock:
            for v in offered:
                if v in self.visitors:
                    return v
            v = "Cgt" + b64url(secrets.token_bytes(8)) + "KI" + b64url(secrets.token_bytes(6))
            v += "%3D%3D"
            self.visitors.add(v)
            return v

    def has_visitor(self, body_visitor, header_visitor):
        with self.lock:
            return body_visitor in self.visitors and header_visitor == body_visitor

    # --- signed media urls

    def sign(self, fields, ua):
        text = "&".join(f"{k}={fields[k]}" for k in fields["sparams"].split(","))
        text += "|" + hashlib.sha256(ua.encode()).hexdigest()
        return hmac.new(self.secret, text.encode(), hashlib.sha256).hexdigest().upper()

    def issue_url(self, video, itag, mime, size, ua, client_ip):
        """A fresh signed url for one format of `video`, bound to `ua` and `client_ip`."""
        ei = b64url(secrets.token_bytes(12))
        host = MEDIA_HOSTS[sum(video["id"].encode()) % len(MEDIA_HOSTS)]
        fields = {"expire": str(int(time.time()) + EXPIRES_IN), "ei": ei, "ip": client_ip,
                  "id": "o-" + b64url(hashlib.sha256(video["id"].encode()).digest()[:24]),
                  "itag": str(itag), "source": "youtube", "requiressl": "yes",
                  "mime": mime.split(";")[0], "dur": f"{video['length_seconds']}.000"}
        sparams = "expire,ei,ip,id,itag,source,requiressl,mime"
        if itag == 18 and video["clen"]:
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
                             "size": size, "served": 0, "faulty": faulty}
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

    # --- answers

    def player_answer(self, body, visitor, header_visitor, ua, client_ip):
        """(http status, answer dict, ei list) for a player request."""
        client = body.get("context", {}).get("client", {})
        name, version = client.get("clientName", ""), client.get("clientVersion", "")
        refusal = self.identity_refusal(name, version)
        if refusal == "stale":
            return 400, api_error(400), []
        if refusal == "403":
            return 403, api_error(403), []
        context = {"responseContext": {"visitorData": visitor}}
        if refusal == "bot":
            return 200, {**context, **unplayable("LOGIN_REQUIRED", BOT_CHECK)}, []
        video = self.videos.get(body.get("videoId"))
        if video is None:
            return 200, {**context, **unplayable("ERROR", UNAVAILABLE)}, []
        if video["status"] != "OK":
            return 200, {**context, **unplayable(video["status"], video["reason"])}, []
        if video["needs_visitor"] and not self.has_visitor(client.get("visitorData"),
                                                           header_visitor):
            return 200, {**context, **unplayable("LOGIN_REQUIRED", BOT_CHECK)}, []
        streaming, issued = self.streaming_data(video, name in CIPHER_ONLY_CLIENTS, ua,
                                                client_ip)
        answer = {**context, "playabilityStatus": {"status": "OK", "playableInEmbed": True},
                  "streamingData": streaming,
                  "videoDetails": {"videoId": video["id"], "title": video["title"],
                                   "lengthSeconds": str(video["length_seconds"]),
                                   "channelId": "UC" + "e" * 22, "author": video["author"],
                                   "viewCount": "1234", "isPrivate": False}}
        return 200, answer, issued

    def streaming_data(self, video, cipher_only, ua, client_ip):
        formats, adaptive, issued = [], [], []

        def place(fmt, itag, mime, size):
            if cipher_only:
                fmt["signatureCipher"] = self.cipher_url(video, itag, mime)
            else:
                fmt["url"], ei = self.issue_url(video, itag, mime, size, ua, client_ip)
                issued.append(ei)

        if video["progressive"]:
            mime = 'video/mp4; codecs="avc1.42001E, mp4a.40.2"'
            fmt = {"itag": 18, "mimeType": mime, "bitrate": 503000, "width": 640,
                   "height": 360, "lastModified": "1700000000000000", "quality": "medium",
                   "fps": 30, "qualityLabel": "360p", "projectionType": "RECTANGULAR",
                   "audioQuality": "AUDIO_QUALITY_LOW", "audioSampleRate": "44100",
                   "audioChannels": 2,
                   "approxDurationMs": str(video["length_seconds"] * 1000)}
            if video["content_length"]:
                fmt["contentLength"] = str(video["size"])
            place(fmt, 18, mime, video["size"])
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
        data = {"expiresInSeconds": str(EXPIRES_IN), "adaptiveFormats": adaptive,
                "serverAbrStreamingUrl": f"https://{MEDIA_HOSTS[0]}/videoplayback?sabr=1"}
        if formats:
            data["formats"] = formats
        return data, issued

    def browse_answer(self, body, visitor):
        """(http status, answer) for a browse request: a first or a later playlist page."""
        context = {"responseContext": {"visitorData": visitor}}
        if "continuation" in body:
            try:
                ref = json.loads(unb64url(body["continuation"][len("4qmFsgK"):]))
                playlist = self.playlists[ref["p"]]
                page = int(ref["n"])
            except (ValueError, KeyError, TypeError):
                return 400, api_error(400, "Request contains an invalid argument.",
                                      "INVALID_ARGUMENT")
            items = page_items(playlist, page, self.titles())
            return 200, {**context, "onResponseReceivedActions": [{
                "clickTrackingParams": "CAAQhGciEwi",
                "appendContinuationItemsAction": {"continuationItems": items,
                                                  "targetId": "pl-video-list"}}]}
        playlist = self.playlists.get(str(body.get("browseId", ""))[2:])
        if playlist is None or not str(body.get("browseId", "")).startswith("VL"):
            return 200, {**context, "alerts": [{"alertRenderer": {
                "type": "ERROR", "text": {"runs": [{"text": "The playlist does not exist."}]}}}]}
        return 200, {**context, **first_page(playlist, self.titles())}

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


def api_error(code, message=None, status=None):
    default_message, default_status = API_ERRORS.get(code, ("", ""))
    return {"error": {"code": code, "message": message or default_message,
                      "status": status or default_status}}


def unplayable(status, reason):
    return {"playabilityStatus": {
        "status": status, "reason": reason,
        "errorScreen": {"playerErrorMessageRenderer": {
            "reason": {"simpleText": reason},
            "subreason": {"runs": [{"text": "Emulated refusal"}]}}}}}


# --- playlist pages

def page_spec(playlist, page):
    pages = playlist.get("pages") or [{"items": "old", "token": "old"}]
    return pages[min(page, len(pages) - 1)]


def page_count(playlist):
    size = playlist.get("page_size", 100)
    return max(1, -(-len(playlist["entries"]) // size))


def entry_title(entry, titles):
    if isinstance(entry, dict):
        return {"deleted": "[Deleted video]", "private": "[Private video]"}[entry["kind"]]
    return titles.get(entry, entry)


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


def page_items(playlist, page, titles):
    """The items of one page, ending with the continuation entry unless it is the last."""
    size = playlist.get("page_size", 100)
    spec = page_spec(playlist, page)
    items = []
    for k, entry in enumerate(playlist["entries"][page * size:(page + 1) * size]):
        index = page * size + k
        shape = spec["items"]
        if shape == "mixed":
            shape = "old" if k % 2 == 0 else "new"
        # Only playable videos take the new shape: unavailable entries keep the old one.
        if shape == "new" and not isinstance(entry, dict):
            items.append(lockup(entry, "LOCKUP_CONTENT_TYPE_VIDEO", entry_title(entry, titles)))
        else:
            items.append(old_item(entry, index, entry_title(entry, titles)))
    if spec["items"] != "old":
        # A recommended playlist sits among the videos; it is not one of them.
        items.insert(min(3, len(items)), lockup(
            "PLemuRecommended0000", "LOCKUP_CONTENT_TYPE_PLAYLIST", "Önerilen oynatma listesi"))
    if page + 1 < page_count(playlist):
        token = "4qmFsgK" + b64url(json.dumps({"p": playlist["id"], "n": page + 1}).encode())
        items.append(continuation_entry(spec.get("token", "old"), token))
    return items


def first_page(playlist, titles):
    items = page_items(playlist, 0, titles)
    if page_spec(playlist, 0)["items"] == "new":
        section = {"itemSectionRenderer": {"contents": items}}
    else:
        section = {"itemSectionRenderer": {"contents": [{"playlistVideoListRenderer": {
            "contents": items, "playlistId": playlist["id"], "isEditable": False}}]}}
    title = playlist["title"]
    return {
        "contents": {"twoColumnBrowseResultsRenderer": {"tabs": [{"tabRenderer": {
            "selected": True, "content": {"sectionListRenderer": {"contents": [section]}}}}]}},
        "header": {"pageHeaderRenderer": {"pageTitle": title}},
        "metadata": {"playlistMetadataRenderer": {"title": title, "description": ""}},
        "microformat": {"microformatDataRenderer": {"title": title}},
    }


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
        header_visitor = self.headers.get("X-Goog-Visitor-Id")
        visitor = self.site.visitor_for(client.get("visitorData"), header_visitor)
        if endpoint == "player":
            if self.site.take_429():
                return self.reply_json(429, api_error(429))
            status, answer, issued = self.site.player_answer(
                body, visitor, header_visitor, self.headers.get("User-Agent", ""),
                self.client_address[0])
            self.record["issued"] = issued
            self.record["playability"] = answer.get("playabilityStatus", {}).get("status")
        elif endpoint == "browse":
            status, answer = self.site.browse_answer(body, visitor)
        elif endpoint == "next":
            status, answer = self.site.next_answer(body, visitor)
        else:
            return self.reply_bytes(404, b"Not Found", "text/plain")
        self.reply_json(status, answer)

    def reply_json(self, status, answer):
        data = json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode()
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
        url = self.site.urls.get(q.get("ei"))
        ua = self.headers.get("User-Agent", "")
        if url:
            self.record["url_ua"] = url["ua"]
        if not self.url_valid(q, url, host, ua):
            return self.reply_bytes(403, b"", "text/plain")
        size = url["size"]
        wanted, ranged = self.wanted_range(q, size)
        if wanted is None:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.record["status"] = 416
            return
        with self.site.lock:
            refused = url["faulty"] and url["served"] >= self.site.videos[url["video"]][
                "fault_403_after"]
        if refused:
            return self.reply_bytes(403, b"", "text/plain")
        start, end = wanted
        self.record["range"] = [start, end - 1]
        if ranged == "header":
            status = 206
        else:
            status = 200
        self.send_response(status)
        self.send_header("Content-Type", q.get("mime", "video/mp4"))
        self.send_header("Content-Length", str(end - start))
        if ranged == "header":
            self.send_header("Content-Range", f"bytes {start}-{end - 1}/{size}")
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        self.record["status"] = status
        if method == "HEAD":
            return
        pace = self.site.ranged_pace if ranged else self.site.unranged_pace
        video = self.site.videos[url["video"]]
        seed = video["seed"] + (0 if url["itag"] == 18 else url["itag"])
        self.send_paced(seed, start, end, pace, url)

    def url_valid(self, q, url, host, ua):
        if url is None or url["host"] != host or "sparams" not in q or "sig" not in q:
            return False
        if any(k not in q for k in q["sparams"].split(",")):
            return False
        if not hmac.compare_digest(self.site.sign(q, ua), q["sig"]):
            return False  # a forged url, or a User-Agent other than the player call's
        return int(q["expire"]) > time.time() and q["ip"] == self.client_address[0]

    def wanted_range(self, q, size):
        """((start, end), how) with end exclusive; how is "query", "header" or None."""
        spec, how = q.get("range"), "query"
        if spec is None:
            header = self.headers.get("Range")
            if header is None:
                return (0, size), None
            m = re.fullmatch(r"\s*bytes=(\d+)-(\d*)\s*", header)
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

    def send_paced(self, seed, start, end, pace, url):
        block = 64 * 1024
        began = time.monotonic()
        pos = start
        while pos < end:
            n = min(block, end - pos)
            self.wfile.write(media_bytes(seed, pos, pos + n))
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

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass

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
