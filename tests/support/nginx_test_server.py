"""A loopback nginx that offers HTTP/2 over TLS, for tests that must see which HTTP version and
how many connections a client chose when the server would take either.

Usage: nginx_test_server.py DIR

Like http_test_server.py: prints its port on a line of its own once nginx answers, and stops nginx
and exits when its standard input closes. DIR holds ca.pem (the authority the client must trust),
www/ (the files served, put there by the test) and access.log, one line per answered request:
CONNECTION PROTOCOL STATUS BYTES "RANGE", e.g. `3 HTTP/1.1 206 262144 "bytes=0-262143"`.
"""

import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_ca import make_certificates  # noqa: E402

CONFIG = """
daemon off;
worker_processes 1;
{user}
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 64; }}
http {{
  default_type application/octet-stream;
  log_format versions '$connection $server_protocol $status $body_bytes_sent "$http_range"';
  access_log {dir}/access.log versions;
  client_body_temp_path {dir}/temp/body;
  proxy_temp_path {dir}/temp/proxy;
  fastcgi_temp_path {dir}/temp/fastcgi;
  uwsgi_temp_path {dir}/temp/uwsgi;
  scgi_temp_path {dir}/temp/scgi;
  keepalive_requests 10000;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {dir}/server.pem;
    ssl_certificate_key {dir}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root {dir}/www;
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def user_line():
    # Started by root, the worker would become "nobody" and could not read the test's files.
    if os.geteuid() != 0:
        return ""
    return f"user {pwd.getpwuid(os.geteuid()).pw_name} {grp.getgrgid(os.getegid()).gr_name};"


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start(folder):
    """nginx on a free port, once it takes connections; (process, port)."""
    make_certificates(folder, ["IP:127.0.0.1", "DNS:localhost"])
    os.makedirs(os.path.join(folder, "www"), exist_ok=True)
    os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
    port = free_port()
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as out:
        out.write(CONFIG.format(dir=folder, port=port, user=user_line()))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    process = subprocess.Popen([nginx, "-p", folder + "/", "-c", config, "-e",
                                os.path.join(folder, "error.log")], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not answers(port):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            sys.exit("nginx did not start: see " + os.path.join(folder, "error.log"))
        time.sleep(0.02)
    return process, port


def main():
    process, port = start(os.path.abspath(sys.argv[1]))
    # The test closes our input, then sends SIGTERM: nginx must be stopped whatever comes first.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    print(port, flush=True)
    sys.stdin.read()
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


if __name__ == "__main__":
    main()
