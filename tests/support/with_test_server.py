"""Runs a command while loopback test servers run, for test binaries that cannot start them
themselves (a Windows test binary under wine gets no pipe from the host's python).

Usage: with_test_server.py SCRIPT.py [SCRIPT.py ...] COMMAND [ARGS...]

Starts each tests/support/SCRIPT.py with a fresh folder, then runs COMMAND with INDIR_TEST_SERVER
set to "SCRIPT PORT CLOSED_PORT FOLDER" for each server, joined by ";" (FOLDER as wine sees it,
on its Z: drive; CLOSED_PORT a loopback port nothing listens on), and exits with COMMAND's status
once the servers have stopped.
"""

import contextlib
import os
import socket
import subprocess
import sys
import tempfile


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def server(script):
    """The server's entry of INDIR_TEST_SERVER while it runs."""
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="indir-server-") as folder:
        process = subprocess.Popen([sys.executable, os.path.join(here, script), folder],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = int(process.stdout.readline())
            wine_folder = "Z:" + folder.replace("/", "\\")
            yield f"{script} {port} {closed_port()} {wine_folder}"
        finally:
            process.stdin.close()  # the server exits when its input closes
            process.wait()


def main():
    args = sys.argv[1:]
    scripts = []
    while args and args[0].endswith(".py"):
        scripts.append(args.pop(0))
    with contextlib.ExitStack() as stack:
        entries = [stack.enter_context(server(script)) for script in scripts]
        env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost",
                   INDIR_TEST_SERVER=";".join(entries))
        return subprocess.run(args, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
