#!/usr/bin/env python3
"""The page through a real reverse proxy over TLS, as a player on the internet has it:
Debian's nginx on 127.0.0.1 with the configuration the network guide gives operators
(dist/nginx/gloamwick-relay.conf, filled in as tests/tls/nginx_site.py does) and a
certificate of the test's own authority, in front of gloamwick-relay --page, which
trusts it to name each player (--trusted-proxy 127.0.0.1, as the guide starts it).

Chromium trusts the authority as a player's browser trusts one: through the NSS
database of the HOME it runs in (made here with certutil, the authority trusted for
TLS servers), never by ignoring certificate errors. A browser without it loads no page.

The trusting browser's first visit to https://localhost:PORT/ goes through the proxy;
its bytes are reported (Resource Timing transferSize, as bench/page_bytes.py counts
them), the program's files come compressed and a reload (the service worker bypassed)
is answered 304. Then a headless host opens a room through the proxy over wss://,
plays its part, and the page, opened by the room's #join= link, is its guest over
wss://: it catches up and plays a game and the help pages, and its q at the menu ends
the host's run. The page's recording is the host's, its last screen the host's
screenshot, and nobody went another way. Then a window host under an X server of the
test's own opens a room through the proxy; the page is its guest from the first key
and a headless watcher follows: the page ends as the window host did, the watcher too.

    proxy_test.py --page build-web/page --gloamwick build/gloamwick
                  --relay build/src/relay/gloamwick-relay --data assets [--out DIR]

Prints one line per check and a closing "proxy: N passed, N failed"; exits 1 on a
failure and 77 where nginx, openssl or certutil is missing (the window host's part is
skipped without Xvfb). Every process it starts is stopped whatever way it ends (the
relay, nginx, Xvfb and the window host die with it), every wait is bounded.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
# The modules shared with the other tests leave no byte code in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "tls"))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
from nginx_site import Proxy, guide_shows_the_file, make_certificates, read, tool  # noqa: E402
from page_bytes import loaded  # noqa: E402
from page_test import Checks, wait_for  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from together_test import (GUEST_WALK, HOST_KEYS, Run, at_moment, open_page, page_canvas_matches,  # noqa: E402
                           page_state, recording, type_line, wait_until)

libc = ctypes.CDLL(None, use_errno=True)


def die_with_us():
    """Run in each child before it starts: it is killed when this script ends, however
    it ends."""
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Processes:
    """The relay, the proxy, the X server and the window host, each killed with this
    script, with their output in OUT/NAME.out and .err."""

    def __init__(self, out):
        self.out, self.children = out, []

    def start(self, args, name, stdout=None, env=None, pass_fds=()):
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                   stdout=stdout or open(os.path.join(self.out, name + ".out"), "w"),
                                   stderr=open(os.path.join(self.out, name + ".err"), "w"), text=True,
                                   env=env, pass_fds=pass_fds, preexec_fn=die_with_us)
        self.children.append(process)
        return process

    def stop(self):
        for process in self.children:
            if process.poll() is None:
                process.kill()
                process.wait()


def start_relay(args, processes):
    relay = processes.start([args.relay, "--listen", "127.0.0.1:0", "--page", args.page,
                             "--trusted-proxy", "127.0.0.1"], "relay", stdout=subprocess.PIPE)
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", relay.stdout.readline())
    if not m:
        raise SystemExit("the relay did not start")
    return int(m.group(1))


def trust(home, ca):
    """The NSS database of `home`, where Chromium looks for the user's certificates, with
    the authority `ca` trusted for TLS servers."""
    db = os.path.join(home, ".pki", "nssdb")
    os.makedirs(db)
    certutil = tool("certutil")
    subprocess.run([certutil, "-d", "sql:" + db, "-N", "--empty-password"], check=True, timeout=60,
                   capture_output=True)
    subprocess.run([certutil, "-d", "sql:" + db, "-A", "-t", "C,,", "-n", "Gloamwick test authority", "-i", ca],
                   check=True, timeout=60, capture_output=True)


def start_browser(profile, home):
    """Headless Chromium as page_test.py starts it, in `home`."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1024,768"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver, env=dict(os.environ, HOME=home)), options=options)


class Browser:
    """A browser in a HOME of its own that trusts the authority `ca` (None: none but the
    system's), gone with its HOME and profile (in the folder `root`) at the end. A
    browser stopped from outside may write into its profile as it goes: `root` is in
    the test's output folder, made afresh by the next run."""

    def __init__(self, ca, root):
        self.root = root
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        self.driver = None
        try:
            home = os.path.join(self.root, "home")
            os.makedirs(home)
            if ca:
                trust(home, ca)
            self.driver = start_browser(os.path.join(self.root, "profile"), home)
        except BaseException:  # a SIGTERM's exit too
            self.__exit__()
            raise

    def __enter__(self):
        return self.driver

    def __exit__(self, *exc):
        try:
            if self.driver:
                self.driver.quit()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)


def show(title, entries):
    total = sum(e["transfer"] for e in entries)
    body = sum(e["body"] for e in entries)
    print("     %s: %d bytes over the wire (%.2f MB) for %d files of %d bytes (%.2f MB)"
          % (title, total, total / 1e6, len(entries), body, body / 1e6))
    for e in sorted(entries, key=lambda e: -e["transfer"])[:4]:
        print("         %-28s %9d of %9d" % (e["name"], e["transfer"], e["body"]))
    return entries


def named(entries, name):
    return next((e for e in entries if e["name"].endswith("/" + name)), None)


def untrusted(args, checks, url):
    """A browser that does not trust the authority gets no page."""
    with Browser(None, os.path.join(args.out, "untrusting-browser")) as browser:
        browser.get(url)
        time.sleep(1)
        page = browser.execute_script("return typeof GloamPage;")
        checks.check(page == "undefined", "a browser that does not trust the authority loads no page (%s: %s)" % (
            page, browser.title))


def page_bytes(checks, browser, url, proxy):
    """The first visit and a reload through the proxy, the service worker bypassed so
    that the reload asks the relay through it."""
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": True})
    browser.get(url)
    first = show("the first visit through the proxy", loaded(browser))
    big = [named(first, name) for name in ("gloamwick.data", "gloamwick.wasm")]
    checks.check(all(e and 0 < e["transfer"] < e["body"] * 0.5 for e in big),
                 "the program's data and code come through the proxy compressed: %s" % [
                     e and (e["transfer"], e["body"]) for e in big])
    before = len(read(proxy.access).splitlines())
    browser.refresh()
    again = show("a reload through the proxy", loaded(browser))
    answers = read(proxy.access).splitlines()[before:]
    files = [m.group(1, 2) for m in (re.search(r'"GET (\S+) HTTP/1\.1" (\d+) ', line) for line in answers) if m]
    kept = [name for name, status in files if status == "304"]
    checks.check(len(again) == len(first) and all(e["transfer"] < 1000 for e in again) and
                 files and len(kept) == len(files),
                 "a reload through the proxy is answered 304 (%d of %d answers, %d bytes)" % (
                     len(kept), len(files), sum(e["transfer"] for e in again)))
    browser.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": False})


def page_guest(args, checks, browser, proxy, ca):
    """A headless host's room through the proxy, and the page its guest over wss://."""
    relay = "wss://localhost:%d" % proxy.port
    host = Run(args, "host", {"args": ["--host", relay, "--ca-file", ca, "--keys", HOST_KEYS]})
    try:
        code = host.room()
        said = host.read(".err")
        checks.check("@" + relay in said, "the host names the relay behind the proxy as it is typed: %s" % (
            said.strip().splitlines()[:1]))
        # The page comes once the host has played its part, and catches up.
        wait_until(lambda: os.path.exists(host.base + ".rec") and "q<Enter>" in host.read(".rec"), 30)
        open_page(browser, "https://localhost:%d/index.html#join=%s" % (proxy.port, code))
        joined = wait_for(browser, "var t = GloamPage.together; return t && t.role !== 'joining' && t.role;", 30)
        checks.check(joined == "guest", "the page opened by the room's link over https:// is its guest (%s)" % joined)
        for moment, line in GUEST_WALK:
            if moment and not at_moment(browser, moment):
                raise RuntimeError("the page did not come to the %s before %s: %s" % (
                    moment, line, page_state(browser)))
            type_line(browser, line)
        status = host.wait()
        ended = wait_for(browser, "return GloamPage.ended;", 20)
        checks.check(status == 0 and ended, "the page's q at the menu ends the host's run and the page (%s, %s)" % (
            status, ended))
        state = page_state(browser)
        checks.check(state["mismatches"] == 0, "the page never went another way (%d)" % state["mismatches"])
        host_rec, page_rec = host.read(".rec"), recording(browser)
        checks.check(page_rec == host_rec and page_rec.endswith(" q\n"),
                     "the page's recording is the host's (%d lines)" % page_rec.count("\n"))
        page_canvas_matches(args, checks, browser, host.base + ".png", "proxy",
                            "the page guest's last screen is the host's screenshot")
        # Both rooms' connections were the proxy's upgrades: the host's and the page's.
        upgrades = len(re.findall(r'"GET / HTTP/1\.1" 101 ', read(proxy.access)))
        checks.check(upgrades >= 2, "the proxy upgraded the host's and the page's connections (%d)" % upgrades)
    finally:
        host.kill()


def virtual_display(processes):
    """An X server of this test's own; its display's number."""
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp"], "xvfb", pass_fds=[write_end])
    os.close(write_end)
    number, deadline = b"", time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        raise RuntimeError("Xvfb did not start")
    return number.decode().strip()


# The page's walk as the window host's guest from the start: the sound question
# answered no and the intro's two pictures, then the game, the help pages and q.
WINDOW_WALK = [("question", "n"), ("anykey", "<Space>"), ("anykey", "<Space>")] + GUEST_WALK


def window_host(args, checks, browser, proxy, ca, processes):
    """A window host's room through the proxy, the page its guest from the first key,
    a headless watcher beside it: the three copies over wss://, through nginx."""
    if not (shutil.which("Xvfb") and shutil.which("xdotool")):
        print("     no Xvfb here: the window host's part is skipped")
        return
    relay = "wss://localhost:%d" % proxy.port
    base = os.path.join(args.out, "window-host")
    env = dict(os.environ, DISPLAY=":" + virtual_display(processes), SDL_AUDIODRIVER="dummy",
               HOME=os.path.join(args.out, "home"), XDG_CONFIG_HOME=os.path.join(args.out, "config"))
    host = processes.start([args.gloamwick, "--data", args.data, "--host", relay, "--ca-file", ca, "--record",
                            base + ".rec", "--screenshot", base + ".png", "--dump-text", base + ".txt"],
                           "window-host", env=env)
    watcher = None
    try:
        room = re.compile(r"^room: ([A-Z]{4})-([A-Z]{4})-([A-Z]{4})$", re.M)
        if not wait_until(lambda: room.search(read(base + ".out")), 20):
            raise RuntimeError("the window host printed no room: %s" % read(base + ".err").strip())
        code = "".join(room.search(read(base + ".out")).groups())
        open_page(browser, "https://localhost:%d/index.html#join=%s" % (proxy.port, code))
        joined = wait_for(browser, "var t = GloamPage.together; return t && t.role !== 'joining' && t.role;", 30)
        checks.check(joined == "guest", "the page is the window host's guest through the proxy (%s)" % joined)
        watcher = Run(args, "window-watcher", {"args": ["--watch", code + "@" + relay, "--ca-file", ca]})
        for moment, line in WINDOW_WALK:
            if moment and not at_moment(browser, moment):
                raise RuntimeError("the page did not come to the %s before %s: %s" % (
                    moment, line, page_state(browser)))
            type_line(browser, line)
        try:
            status = host.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = None
        statuses = [status, watcher.wait()]
        ended = wait_for(browser, "return GloamPage.ended;", 20)
        checks.check(statuses == [0, 0] and ended,
                     "the page's q ends the window host's run, the watcher's and the page (%s, %s)" % (statuses, ended))
        state = page_state(browser)
        host_rec, page_rec = read(base + ".rec"), recording(browser)
        checks.check(state["mismatches"] == 0 and "went another way" not in watcher.read(".err"),
                     "nobody went another way than the window host (page %d)" % state["mismatches"])
        checks.check(page_rec == host_rec and page_rec.endswith(" q\n"),
                     "the page's recording is the window host's (%d lines)" % page_rec.count("\n"))
        page_canvas_matches(args, checks, browser, base + ".png", "window",
                            "the page's last screen is the window host's screenshot")
        checks.check(all(watcher.read(ext) == read(base + ext, "rb" if ext == ".png" else "r")
                         for ext in (".rec", ".txt", ".png")),
                     "the watcher's recording, text and last screen are the window host's")
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        if watcher:
            watcher.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--gloamwick", required=True)
    parser.add_argument("--relay", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out or os.path.join(args.page, "..", "proxy-test"))
    os.makedirs(args.out, exist_ok=True)
    if not (tool("nginx") and tool("openssl") and tool("certutil")):
        print("proxy: skipped, as nginx, openssl or certutil is not installed")
        return 77

    # Stopped from outside (a time limit's SIGTERM), it stops what it started on its way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    checks = Checks()
    processes = Processes(args.out)
    try:
        checks.check(guide_shows_the_file(SOURCE), "docs/network.md shows dist/nginx/gloamwick-relay.conf as it is")
        ca = make_certificates(args.out)
        proxy = Proxy(SOURCE, args.out, start_relay(args, processes), processes.start)
        url = "https://localhost:%d/" % proxy.port
        untrusted(args, checks, url)
        with Browser(ca, os.path.join(args.out, "browser")) as browser:
            for part in (page_bytes, page_guest, window_host):
                try:
                    if part is page_bytes:
                        part(checks, browser, url, proxy)
                    elif part is page_guest:
                        part(args, checks, browser, proxy, ca)
                    else:
                        part(args, checks, browser, proxy, ca, processes)
                except Exception as failure:  # a part that cannot go on is one failed check
                    checks.check(False, "%s: %s" % (part.__name__, failure))
                    traceback.print_exc()
    finally:
        processes.stop()
    print("proxy: %d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
