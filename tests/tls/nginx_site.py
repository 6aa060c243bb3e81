"""Debian's nginx in front of a relay on 127.0.0.1, running the configuration the network
guide gives operators (dist/nginx/gloamwick-relay.conf, its name, port, certificate and
relay filled in), with a certificate made under an authority of the test's own. Shared by
the TLS tests (tests/tls/through_proxy.py) and the page's (tests/web/proxy_test.py).
"""
import os
import re
import shutil
import socket
import subprocess
import time


def tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def site_file(source):
    return os.path.join(source, "dist", "nginx", "gloamwick-relay.conf")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(work):
    """An authority of the test's own, and the proxy's certificate from it, for the name
    localhost only (so 127.0.0.1 is another name). Returns the authority's PEM file."""
    def openssl(*args):
        subprocess.run([tool("openssl")] + list(args), check=True, timeout=60, capture_output=True, cwd=work)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
            "/CN=Gloamwick test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", "proxy.key", "-out", "proxy.csr", "-subj", "/CN=localhost")
    with open(os.path.join(work, "proxy.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "proxy.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "proxy.pem", "-days", "2", "-extfile", "proxy.ext")
    return os.path.join(work, "ca.pem")


def guide_shows_the_file(source):
    """Whether the configuration docs/network.md shows operators is the file, line for line."""
    guide = read(os.path.join(source, "docs", "network.md"))
    section = guide[guide.index("### TLS, through a reverse proxy"):]
    block = re.search(r"\n\n((?:    .*\n|\n)+?)\n(?! )", section).group(1)
    shown = "\n".join(line[4:] for line in block.rstrip("\n").split("\n")) + "\n"
    return shown == read(site_file(source))


def fill(text, old, new):
    """The guide's configuration with one of its example values replaced: each must be
    there, so a changed guide is a failure here rather than another configuration."""
    if old not in text:
        raise SystemExit("dist/nginx/gloamwick-relay.conf no longer holds %r" % old)
    return text.replace(old, new)


class Proxy:
    """nginx with the guide's configuration, as this user, in WORK/nginx, in the
    foreground, as one process (no workers to outlive it). `start(args, name)` starts
    it and keeps it to be stopped with the test's other processes."""

    def __init__(self, source, work, relay_port, start):
        self.port = free_port()
        home = os.path.join(work, "nginx")
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(os.path.join(home, "temp"))
        site = read(site_file(source))
        site = fill(site, "    listen [::]:443 ssl;\n", "")
        site = fill(site, "listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % self.port)
        site = fill(site, "server_name relay.example.org;", "server_name localhost;")
        site = fill(site, "/etc/letsencrypt/live/relay.example.org/fullchain.pem", os.path.join(work, "proxy.pem"))
        site = fill(site, "/etc/letsencrypt/live/relay.example.org/privkey.pem", os.path.join(work, "proxy.key"))
        site = fill(site, "http://127.0.0.1:7717", "http://127.0.0.1:%d" % relay_port)
        with open(os.path.join(home, "gloamwick-relay.conf"), "w") as f:
            f.write(site)
        temp = os.path.join(home, "temp")
        self.log = os.path.join(home, "error.log")
        self.access = os.path.join(home, "access.log")
        conf = os.path.join(home, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\npid %s;\nerror_log %s info;\n"
                    "events { worker_connections 256; }\n"
                    "http {\n  access_log %s;\n" % (os.path.join(home, "nginx.pid"), self.log, self.access) +
                    "".join("  %s_temp_path %s;\n" % (kind, os.path.join(temp, kind))
                            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")) +
                    "  include %s;\n}\n" % os.path.join(home, "gloamwick-relay.conf"))
        self.process = start([tool("nginx"), "-p", home, "-c", conf, "-e", self.log], "nginx")
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise SystemExit("nginx did not start:\n" + read(self.log))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not listen in time:\n" + read(self.log))
