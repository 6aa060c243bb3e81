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
          plain port. The relay trusts the proxy (--trusted-proxy 127.0.0.1, as the guide
          starts it) and holds a player's share of connections to the address the proxy
          names: one coming from 127.0.0.2 is refused past its share, one from 127.0.0.1
          is let in at the same time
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
import ssl
import subprocess
import sys
import time

# The modules shared with the other tests leave no byte code in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_site import Proxy, guide_shows_the_file, make_certificates, read, tool  # noqa: E402

GLOAMWICK, RELAY, SOURCE, WORK, CASE = sys.argv[1:6]
WORK = os.path.abspath(WORK)
DATA = os.path.join(SOURCE, "assets")
VISIT = os.path.join(SOURCE, "tests", "net_play", "visit.keys")
LIMIT = 120  # seconds any one process may take

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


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


# The connections one player may hold open at the relay: few, so that a player past
# them is quickly made (each copy holds one).
SHARE = 4


def start_relay():
    """The relay behind the proxy as the guide starts it, trusting the proxy to name each
    player; its log in WORK/relay.err."""
    relay = subprocess.Popen([RELAY, "--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1",
                              "--connections-per-address", str(SHARE)], stdout=subprocess.PIPE,
                             stderr=open(os.path.join(WORK, "relay.err"), "w"), text=True, preexec_fn=die_with_us)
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


def upgrade_from(address, port, ca):
    """A WebSocket upgrade through the proxy, over TLS, from `address` (one of loopback's
    many): the connection, held open, and the status of the answer."""
    raw = socket.socket()
    raw.settimeout(10)
    raw.bind((address, 0))
    raw.connect(("127.0.0.1", port))
    conn = ssl.create_default_context(cafile=ca).wrap_socket(raw, server_hostname="localhost")
    conn.sendall(b"GET / HTTP/1.1\r\nHost: localhost:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" % port)
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 8192:
        chunk = conn.recv(4096)
        if not chunk:
            break
        head += chunk
    status = head.split(b" ", 2)[1] if head.startswith(b"HTTP/") else b"0"
    return conn, int(status)


def players_are_told_apart(port, ca):
    """Behind the proxy every connection comes from 127.0.0.1; the relay, trusting it,
    holds its share of connections to the address the proxy names. A player from
    127.0.0.2 gets its share and is refused past it, while the proxy's own address (the
    host's, here) is let in again at once."""
    held = []
    try:
        statuses = []
        for _ in range(SHARE + 1):
            conn, status = upgrade_from("127.0.0.2", port, ca)
            held.append(conn)
            statuses.append(status)
        check(statuses == [101] * SHARE + [429],
              "a player behind the proxy has %d connections and is refused the next: %s" % (SHARE, statuses))
        conn, status = upgrade_from("127.0.0.1", port, ca)
        held.append(conn)
        check(status == 101, "meanwhile another player behind the same proxy is let in: %d" % status)
    finally:
        for conn in held:
            conn.close()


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
    check(guide_shows_the_file(SOURCE), "docs/network.md shows dist/nginx/gloamwick-relay.conf as it is")
    script, steps = host_script()
    ca = make_certificates(WORK)
    relay_port = start_relay()
    proxy = Proxy(SOURCE, WORK, relay_port, start)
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
    players_are_told_apart(proxy.port, ca)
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
    ca = make_certificates(WORK)
    relay_port = start_relay()
    proxy = Proxy(SOURCE, WORK, relay_port, start)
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
