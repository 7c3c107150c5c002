"""Runs a command while a loopback test server runs, for test binaries that cannot start one
themselves (a Windows test binary under wine gets no pipe from the host's python).

Usage: with_test_server.py SCRIPT COMMAND [ARGS...]

Starts tests/support/SCRIPT with a fresh folder, then runs COMMAND with INDIR_TEST_SERVER set to
"SCRIPT PORT CLOSED_PORT FOLDER" (FOLDER as wine sees it, on its Z: drive; CLOSED_PORT a
loopback port nothing listens on), and exits with COMMAND's status once the server has stopped.
"""

import os
import socket
import subprocess
import sys
import tempfile


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    script, command = sys.argv[1], sys.argv[2:]
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="indir-server-") as folder:
        server = subprocess.Popen([sys.executable, os.path.join(here, script), folder],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            wine_folder = "Z:" + folder.replace("/", "\\")
            env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost",
                       INDIR_TEST_SERVER=f"{script} {port} {closed_port()} {wine_folder}")
            return subprocess.run(command, env=env).returncode
        finally:
            server.stdin.close()  # the server exits when its input closes
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
