"""A loopback HTTPS server for the transport's unit tests.

Usage: http_test_server.py DIR

Makes a throwaway certificate authority (DIR/ca.pem) and a certificate for 127.0.0.1 and
localhost signed by it, then serves on an ephemeral loopback port and prints that port on a line
of its own. Exits when its standard input closes, so it never outlives the test that started it.

Paths:
  /echo          JSON: method, path, lower-cased request headers, body (hex), client port
  /gzip          a text, gzip-compressed when the request accepts gzip
  /bytes?n=N     N bytes of a repeating pattern (byte i is i % 251), sent in pieces
  /forbidden     403 with a small JSON error body
  /big-error     500 with a 200 KB body
  /redirect      302 pointing to /echo
  /stall         200 headers, then nothing
  /trickle       200 headers for 1000 bytes, then one byte every half second
"""

import gzip
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

from test_ca import make_certificates

GZIP_TEXT = b"sikistirilmis yanit " * 500


def pattern(n):
    block = bytes(range(251))
    return (block * (n // 251 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, so connection reuse can be seen

    def log_message(self, *args):
        pass

    def handle_expect_100(self):
        # An interim answer carrying a header of its own: the client must keep only the
        # final answer's headers.
        self.send_response_only(100)
        self.send_header("X-Interim", "yes")
        self.end_headers()
        return True

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def answer(self, body):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        route = {
            "/echo": lambda: self.echo(body),
            "/gzip": self.gzipped,
            "/bytes": lambda: self.pattern_bytes(int(query["n"][0])),
            "/forbidden": lambda: self.reply(403, b'{"error":"forbidden"}', "application/json"),
            "/big-error": lambda: self.reply(500, b"e" * 200_000, "text/plain"),
            "/redirect": self.redirect,
            "/stall": self.stall,
            "/trickle": self.trickle,
        }.get(url.path)
        if route:
            route()
        else:
            self.reply(404, b"no such path", "text/plain")

    def reply(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def echo(self, body):
        seen = {
            "method": self.command,
            "path": self.path,
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body_hex": body.hex(),
            "client_port": self.client_address[1],
        }
        self.reply(200, json.dumps(seen).encode(), "application/json",
                   [("X-Padded", "  padded value  ")])

    def gzipped(self):
        if "gzip" in self.headers.get("Accept-Encoding", ""):
            self.reply(200, gzip.compress(GZIP_TEXT), "text/plain", [("Content-Encoding", "gzip")])
        else:
            self.reply(200, GZIP_TEXT, "text/plain")

    def pattern_bytes(self, n):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        data = pattern(n)
        for start in range(0, n, 64 * 1024):
            self.wfile.write(data[start:start + 64 * 1024])
            self.wfile.flush()

    def redirect(self):
        self.reply(302, b"", "text/plain", [("Location", "/echo")])

    def stall(self):
        self.send_response(200)
        self.send_header("Content-Length", "100")
        self.end_headers()
        self.wfile.flush()
        time.sleep(60)


    def trickle(self):
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        for _ in range(1000):
            self.wfile.write(b"t")
            self.wfile.flush()
            time.sleep(0.5)


def serve(handler, quiet_errors=(OSError,)):
    """Serves `handler` over TLS on an ephemeral loopback port with a fresh certificate in the
    folder named by argv[1]; prints the port, then runs until the test closes our input."""

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # Clients that hang up early or refuse our certificate are what some tests are about.
            if not isinstance(sys.exc_info()[1], quiet_errors):
                super().handle_error(request, client_address)

    folder = sys.argv[1]
    make_certificates(folder, ["IP:127.0.0.1", "DNS:localhost"])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server = Server(("127.0.0.1", 0), handler)
    # The handshake then happens in the connection's own thread, not in the accepting one.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes our input or dies
    os._exit(0)


if __name__ == "__main__":
    serve(Handler)
