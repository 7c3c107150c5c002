"""A throwaway certificate authority and one server certificate signed by it, for tests that talk
HTTPS to a server of their own: the program under test trusts only that authority's file."""

import os
import subprocess

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_certificates(folder, names, ca_name="indir test CA"):
    """Writes ca.pem, server.pem and server.key into `folder`; the certificate is for `names`
    (each "IP:..." or "DNS:..."). Returns (ca, cert, key) paths."""
    def path(name):
        return os.path.join(folder, name)

    openssl("req", "-x509", *EC_KEY, "-keyout", path("ca.key"), "-out", path("ca.pem"),
            "-days", "2", "-subj", "/CN=" + ca_name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *EC_KEY, "-keyout", path("server.key"), "-out", path("server.csr"),
            "-subj", "/CN=" + names[0].split(":", 1)[1])
    with open(path("server.ext"), "w") as ext:
        ext.write("subjectAltName=" + ",".join(names) + "\n"
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
            "-CAkey", path("ca.key"), "-CAcreateserial", "-days", "2",
            "-extfile", path("server.ext"), "-out", path("server.pem"))
    return path("ca.pem"), path("server.pem"), path("server.key")
