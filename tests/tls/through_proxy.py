#!/usr/bin/env python3
"""Playing together through a real reverse proxy over TLS: Debian's nginx on 127.0.0.1,
running the configuration the network guide gives operators (dist/nginx/gloamwick-relay.conf,
its name, port, certificate and relay filled in here), with a certificate this test
makes under its own authority, in front of a relay on 127.0.0.1.

    through_proxy.py GLOAMWICK RELAY SOURCE_DIR WORK_DIR {headless,window}

headless  a headless host (trusting the test's authority through SSL_CERT_FILE) plays the
          visit through the four games over wss://, a headless guest (trusting it through
          --ca-file) ends it: the guest's recording, trace, last screen and text dump equal
          the host's. Refused in one line with status 5, while the room is open: a guest
          that does not trust the authority, one that names the proxy by an address its
          certificate does not carry, plain WebSocket to the TLS port, TLS to the relay's
          plain port
window    a window host under a virtual X server of its own, through the proxy, and a
          headless guest typing the crypt game: the guest equals the host (times aside)

Every process runs under a time limit and dies with this script, whatever way it ends.
Exits 77 when nginx, openssl (or, for the window, Xvfb) is missing.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

GLOAMWICK, RELAY, SOURCE, WORK, CASE = sys.argv[1:6]
WORK = os.path.abspath(WORK)
DATA = os.path.join(SOURCE, "assets")
VISIT = os.path.join(SOURCE, "tests", "net_play", "visit.keys")
SITE = os.path.join(SOURCE, "dist", "nginx", "gloamwick-relay.conf")
LIMIT = 120  # seconds any one process may take

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


NGINX, OPENSSL = tool("nginx"), tool("openssl")
if not NGINX or not OPENSSL:
    print("skipped: nginx or openssl is not installed")
    sys.exit(77)

libc = ctypes.CDLL(None, use_errno=True)


def die_with_us():
    """Run in each child before it starts: it is killed when this script ends, however
    it ends (a time limit's SIGKILL too)."""
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


children = []


def start(args, name, env=None, stdin=subprocess.DEVNULL):
    out = open(os.path.join(WORK, name + ".out"), "w")
    err = open(os.path.join(WORK, name + ".err"), "w")
    process = subprocess.Popen(args, stdin=stdin, stdout=out, stderr=err, text=True, env=env,
                               preexec_fn=die_with_us)
    children.append(process)
    return process


def stop_all():
    for process in children:
        if process.poll() is None:
            process.kill()
            process.wait()


def without_trust():
    """The environment with no certificates named: the system's store only."""
    env = dict(os.environ)
    env.pop("SSL_CERT_FILE", None)
    env.pop("SSL_CERT_DIR", None)
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run([OPENSSL] + list(args), check=True, timeout=60, capture_output=True, cwd=WORK)


def make_certificates():
    """An authority of the test's own, and the proxy's certificate from it, for the name
    localhost only (so 127.0.0.1 is another name)."""
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
            "/CN=Gloamwick test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", "proxy.key", "-out", "proxy.csr", "-subj", "/CN=localhost")
    with open(os.path.join(WORK, "proxy.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "proxy.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "proxy.pem", "-days", "2", "-extfile", "proxy.ext")
    return os.path.join(WORK, "ca.pem")


def guide_is_the_file():
    """The configuration docs/network.md shows operators is this file, line for line."""
    guide = read(os.path.join(SOURCE, "docs", "network.md"))
    section = guide[guide.index("### TLS, through a reverse proxy"):]
    block = re.search(r"\n\n((?:    .*\n|\n)+?)\n(?! )", section).group(1)
    shown = "\n".join(line[4:] for line in block.rstrip("\n").split("\n")) + "\n"
    check(shown == read(SITE), "docs/network.md shows dist/nginx/gloamwick-relay.conf as it is")


def fill(text, old, new):
    """The guide's configuration with one of its example values replaced: each must be
    there, so a changed guide is a failure here rather than another configuration."""
    if old not in text:
        raise SystemExit("dist/nginx/gloamwick-relay.conf no longer holds %r" % old)
    return text.replace(old, new)


class Proxy:
    """nginx with the guide's configuration, as this user, in WORK/nginx, in the
    foreground, as one process (no workers to outlive it)."""

    def __init__(self, relay_port):
        self.port = free_port()
        home = os.path.join(WORK, "nginx")
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(os.path.join(home, "temp"))
        site = read(SITE)
        site = fill(site, "    listen [::]:443 ssl;\n", "")
        site = fill(site, "listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % self.port)
        site = fill(site, "server_name relay.example.org;", "server_name localhost;")
        site = fill(site, "/etc/letsencrypt/live/relay.example.org/fullchain.pem", os.path.join(WORK, "proxy.pem"))
        site = fill(site, "/etc/letsencrypt/live/relay.example.org/privkey.pem", os.path.join(WORK, "proxy.key"))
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
        self.process = start([NGINX, "-p", home, "-c", conf, "-e", self.log], "nginx")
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


def start_relay():
    relay = subprocess.Popen([RELAY, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True,
                             preexec_fn=die_with_us)
    children.append(relay)
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", relay.stdout.readline())
    if not m:
        raise SystemExit("the relay did not start")
    return int(m.group(1))


def outputs(name):
    base = os.path.join(WORK, name)
    return ["--record", base + ".rec", "--trace", base + ".jsonl", "--dump-text", base + ".txt",
            "--screenshot", base + ".png"]


def game(name, args, env, window=False):
    mode = [] if window else ["--headless"]
    return start([GLOAMWICK] + mode + ["--data", DATA] + args + outputs(name), name, env=env)


def wait(process, name):
    try:
        return process.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        check(False, name + " did not end in time")
        return None


def printed(name, pattern, where=".out", timeout=20):
    path = os.path.join(WORK, name + where)
    deadline = time.time() + timeout
    while time.time() < deadline:
        m = re.search(pattern, read(path), re.M)
        if m:
            return m.group(1)
        time.sleep(0.02)
    raise SystemExit("%s printed no %s:\n%s" % (name, pattern, read(path)))


def room_of(name):
    """The host's room code and the relay its --join line names."""
    code = printed(name, r"^room: ([A-Z]{4}-[A-Z]{4}-[A-Z]{4})$")
    return code, printed(name, r"--join [A-Z-]+@(\S+)", where=".err")


def events(name):
    """The trace's events without their times."""
    out = []
    for line in read(os.path.join(WORK, name + ".jsonl")).splitlines():
        event = json.loads(line)
        event.pop("t", None)
        out.append(event)
    return out


def same_as_host(name):
    for ext, mode in ((".rec", "r"), (".txt", "r"), (".png", "rb")):
        host = read(os.path.join(WORK, "host" + ext), mode)
        theirs = read(os.path.join(WORK, name + ext), mode)
        check(len(host) > 0 and host == theirs, "%s%s equals the host's" % (name, ext))
    check(events(name) == events("host"), name + "'s trace equals the host's, times aside")
    err = read(os.path.join(WORK, name + ".err"))
    check("went another way" not in err, name + " had no mismatch: " + err.strip())


def refused(args, says, status=5):
    """A guest's run that ends at once with `status` and one line saying `says`."""
    run = subprocess.run([GLOAMWICK, "--headless", "--data", DATA] + args, capture_output=True, text=True,
                         timeout=LIMIT, env=without_trust(), preexec_fn=die_with_us)
    lines = run.stderr.splitlines()
    check(run.returncode == status and len(lines) == 1 and says in lines[0],
          "%s: status %d and one line with %r: %d %r" % (" ".join(args), status, says, run.returncode, run.stderr))


def host_script():
    """The visit as the host's key script, without its last step (the guest's q)."""
    canon = os.path.join(WORK, "canon.rec")
    subprocess.run([GLOAMWICK, "--headless", "--data", DATA, "--keys", VISIT, "--type", "@poll q", "--record",
                    canon], check=True, timeout=LIMIT, stdout=subprocess.DEVNULL)
    lines = read(canon).splitlines()
    script = os.path.join(WORK, "host.keys")
    with open(script, "w") as f:
        f.write("\n".join(lines[:-1]) + "\n")
    return script, len(lines) - 1


def headless():
    guide_is_the_file()
    script, steps = host_script()
    ca = make_certificates()
    relay_port = start_relay()
    proxy = Proxy(relay_port)
    tls = "wss://localhost:%d" % proxy.port
    host = game("host", ["--keys", script, "--host", tls], env=dict(without_trust(), SSL_CERT_FILE=ca))
    code, relay = room_of("host")
    check(relay == tls, "the host names the relay as it reads back: %s" % relay)
    # The host at the menu, its script typed: the refusals come while its room is open.
    deadline = time.time() + 60
    recorded = os.path.join(WORK, "host.rec")
    while time.time() < deadline and not (os.path.exists(recorded) and len(read(recorded).splitlines()) >= steps):
        time.sleep(0.02)
    refused(["--join", code + "@" + tls], "has a certificate this machine does not trust")
    refused(["--join", code + "@wss://127.0.0.1:%d" % proxy.port, "--ca-file", ca],
            "has a certificate for another name")
    refused(["--join", code + "@localhost:%d" % proxy.port], "does not answer as a relay")
    refused(["--join", code + "@wss://127.0.0.1:%d" % relay_port, "--ca-file", ca], "does not answer over TLS")
    refused(["--join", code + "@" + tls, "--ca-file", os.path.join(WORK, "nowhere.pem")], "--ca-file", status=2)
    refused(["--host", "--listen", "wss://127.0.0.1:0"], "--listen", status=2)
    # Nor does the relay itself take wss:// to listen on, as if it held a certificate.
    run = subprocess.run([RELAY, "--listen", "wss://127.0.0.1:0"], capture_output=True, text=True, timeout=LIMIT)
    check(run.returncode == 2 and len(run.stderr.splitlines()) == 1 and "wss://" in run.stderr,
          "gloamwick-relay --listen wss://: status 2 and one line: %d %r" % (run.returncode, run.stderr))
    guest = game("guest", ["--join", code + "@" + relay, "--ca-file", ca, "--type", "q"], env=without_trust())
    statuses = [wait(host, "host"), wait(guest, "guest")]
    check(statuses == [0, 0], "host and guest end with status 0: %s" % statuses)
    same_as_host("guest")
    check(read(os.path.join(WORK, "host.jsonl")) == read(os.path.join(WORK, "guest.jsonl")),
          "the guest's trace equals the host's, times and all (both on the virtual clock)")
    # Every connection came through the proxy: the host's and the guest's upgrades.
    upgrades = len(re.findall(r'"GET / HTTP/1\.1" 101 ', read(proxy.access)))
    check(upgrades >= 2, "the proxy upgraded the host's and the guest's connections: %d" % upgrades)


def window():
    for name in ("Xvfb", "xdotool"):
        if not shutil.which(name):
            print("skipped: no " + name)
            sys.exit(77)
    ca = make_certificates()
    relay_port = start_relay()
    proxy = Proxy(relay_port)
    tls = "wss://localhost:%d" % proxy.port
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL,
                            preexec_fn=die_with_us)
    children.append(xvfb)
    os.close(write_end)
    number = b""
    deadline = time.time() + 10
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        raise SystemExit("Xvfb did not start")
    env = dict(without_trust(), SSL_CERT_FILE=ca, DISPLAY=":" + number.decode().strip(), SDL_AUDIODRIVER="dummy",
               HOME=os.path.join(WORK, "home"), XDG_CONFIG_HOME=os.path.join(WORK, "config"))
    # The window system's libraries keep what they allocate to the end.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    # The guest plays the intro and the crypt game, then ends the visit at the menu.
    lines, games = [], 0
    for line in read(VISIT).splitlines():
        if line.startswith("@poll ") and len(line) == 7 and line[-1] in "crglhb":
            games += 1
            if games > 1:
                break
        if not line.startswith("#"):
            lines.append(line)
    script = os.path.join(WORK, "guest.keys")
    with open(script, "w") as f:
        f.write("\n".join(lines + ["@poll q"]) + "\n")
    host = game("host", ["--host", tls], env=env, window=True)
    code, relay = room_of("host")
    guest = game("guest", ["--join", code + "@" + relay, "--ca-file", ca, "--keys", script], env=without_trust())
    statuses = [wait(host, "host"), wait(guest, "guest")]
    check(statuses == [0, 0], "the window host and its guest end with status 0: %s" % statuses)
    same_as_host("guest")


os.makedirs(WORK, exist_ok=True)
try:
    {"headless": headless, "window": window}[CASE]()
finally:
    stop_all()
print("%s: %s" % (CASE, "ok" if not failures else "%d failed" % len(failures)))
sys.exit(1 if failures else 0)
