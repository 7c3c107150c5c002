"""A loopback HTTPS media server for the download engine's unit tests.

Usage: media_test_server.py DIR

Like http_test_server.py (whose certificate authority it reuses): prints its port on a line of its
own and exits when its standard input closes.

Paths:
  /content?size=N    the whole generated stream of N bytes (for comparing the downloaded file)
  /log?s=SESSION     JSON list of the media requests of that session, in arrival order:
                     {"method", "range" (the raw header), "start", "end" (exclusive, null when the
                     header was not a plain bytes=a-b), "status", "t", "agent", "encoding", "fault"}
  /media?s=SESSION&size=N&t=TOKEN[&fault=KIND&at=OFFSET&times=K][&pace=BYTES_PER_S][&expire=UNIX]
                     the stream, answering "Range: bytes=a-b" with 206. A fault hits the first K
                     (default 1) requests of the session whose range holds byte OFFSET:
    reset     headers, the body up to OFFSET, then a connection reset
    cut       headers, the body up to OFFSET, then an orderly close
    stall     headers, the body up to OFFSET, then silence
    trickle   headers, the body up to OFFSET, then one byte every tenth of a second; it also
              hits the requests whose range starts past OFFSET, from their first byte
    linger    the whole range without Content-Length (so ending at the close), then silence
    short     Content-Length (and body) ending at OFFSET, the connection kept
    long      a body 100 bytes longer than asked, announced so
    shifted   a Content-Range one byte off
    gzip      the right Content-Range, but the body gzip-compressed (Content-Encoding: gzip)
    whole     200 with the whole stream, ignoring the range
    500, 429  that status (429 with Retry-After: 1)
    redirect  302 to the same address plus "&hop=1" (a relative Location)
    redirect_http  the same as an absolute http:// address
    forbid    403 for every request with t=1 whose range reaches OFFSET (times ignored)
  A past `expire` gives 403 as well, unless `skewed` is present (as if the client's clock
  were wrong).
"""

import gzip
import http.server
import json
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_test_server import serve  # noqa: E402

CHUNK = 16 * 1024
LOCK = threading.Lock()
LOGS = {}  # session -> list of request entries
FAULTS_USED = {}  # session -> number of requests a fault has hit
CONTENT = {}  # size -> bytes


def content(size):
    with LOCK:
        if size not in CONTENT:
            CONTENT[size] = random.Random(size).randbytes(size)
        return CONTENT[size]


def parse_range(header):
    """(start, end exclusive) of "bytes=a-b", or None for anything else."""
    if not header or not header.startswith("bytes="):
        return None
    first, dash, last = header[len("bytes="):].partition("-")
    if not dash or not first.isdigit() or not last.isdigit() or int(first) > int(last):
        return None
    return int(first), int(last) + 1


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, each small answer waits for the
    # client's delayed acknowledgement of its headers.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/content":
            self.reply(200, content(int(query["size"])))
        elif url.path == "/log":
            with LOCK:
                entries = list(LOGS.get(query["s"], []))
            self.reply(200, json.dumps(entries).encode())
        elif url.path == "/media":
            self.media(query)
        else:
            self.reply(404, b"no such path")

    def do_HEAD(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        self.log_entry(query, None, 405, "")
        self.reply(405, b"")

    def reply(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def log_entry(self, query, span, status, fault):
        entry = {
            "method": self.command,
            "range": self.headers.get("Range"),
            "start": span[0] if span else None,
            "end": span[1] if span else None,
            "status": status,
            "t": query.get("t"),
            "agent": self.headers.get("User-Agent"),
            "encoding": self.headers.get("Accept-Encoding"),
            "fault": fault,
            "port": self.client_address[1],
            "time": time.monotonic(),
        }
        with LOCK:
            LOGS.setdefault(query.get("s", ""), []).append(entry)

    def take_fault(self, query, span):
        """The fault this request suffers, or ""."""
        kind = query.get("fault", "")
        if not kind or span is None:
            return ""
        at = int(query["at"])
        if kind == "forbid":
            return kind if query.get("t") == "1" and span[1] > at else ""
        # A trickle goes on in the retries from past OFFSET too, as a slow server's would.
        if not (span[0] <= at < span[1] or (kind == "trickle" and span[0] > at)):
            return ""
        if kind.startswith("redirect"):
            return "" if "hop" in query else kind
        with LOCK:
            used = FAULTS_USED.get(query["s"], 0)
            if used >= int(query.get("times", "1")):
                return ""
            FAULTS_USED[query["s"]] = used + 1
        return kind

    def media(self, query):
        data = content(int(query["size"]))
        span = parse_range(self.headers.get("Range"))
        if "expire" in query and int(query["expire"]) < time.time() and "skewed" not in query:
            self.log_entry(query, span, 403, "expired")
            return self.reply(403, b"expired")
        fault = self.take_fault(query, span)
        status = {"500": 500, "429": 429, "forbid": 403, "redirect": 302,
                  "redirect_http": 302, "whole": 200}.get(fault, 206 if span else 200)
        self.log_entry(query, span, status, fault)
        if fault in ("500", "429", "forbid"):
            retry = [("Retry-After", "1")] if fault == "429" else []
            return self.reply(status, b"refused", retry)
        if fault.startswith("redirect"):
            return self.redirect(fault)
        if span is None or fault == "whole":
            return self.send_body(200, data, [], query, None)
        start, end = span
        end = min(end, len(data))
        at = int(query.get("at", "0"))
        body = data[start:end]
        content_range = f"bytes {start}-{end - 1}/{len(data)}"
        if fault == "short":
            body = body[:at - start]
        elif fault == "long":
            body = body + b"x" * 100
        elif fault == "shifted":
            content_range = f"bytes {start + 1}-{end}/{len(data)}"
        headers = [("Content-Range", content_range)]
        if fault == "gzip":
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        cut = (fault, max(0, at - start)) if fault in ("reset", "cut", "stall", "trickle") else None
        if fault == "linger":
            cut = (fault, len(body))
        self.send_body(206, body, headers, query, cut)

    def redirect(self, fault):
        if fault == "redirect":
            location = self.path + "&hop=1"
        else:
            location = f"http://127.0.0.1:{self.server.server_address[1]}{self.path}&hop=1"
        self.reply(302, b"", [("Location", location)])

    def send_body(self, status, body, extra, query, cut):
        self.send_response(status)
        self.send_header("Content-Type", "video/mp4")
        if not (cut and cut[0] == "linger"):
            self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        limit = cut[1] if cut else len(body)
        pace = int(query.get("pace", "0"))
        for start in range(0, limit, CHUNK):
            self.wfile.write(body[start:min(start + CHUNK, limit)])
            self.wfile.flush()
            if pace:
                time.sleep(CHUNK / pace)
        if cut:
            self.break_off(cut[0], body[limit:])

    def break_off(self, fault, rest):
        self.wfile.flush()
        if fault == "trickle":
            for i in range(len(rest)):
                self.wfile.write(rest[i:i + 1])
                self.wfile.flush()
                time.sleep(0.1)
        if fault in ("stall", "linger"):
            time.sleep(3600)
        elif fault == "reset":
            # A zero linger turns the close into a reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()


if __name__ == "__main__":
    # Clients give up on refused answers and faults mid-body: that is what the tests are about.
    serve(Handler, quiet_errors=(OSError, ValueError))
