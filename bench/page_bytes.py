#!/usr/bin/python3
"""The bytes the page costs a browser: a first visit and a reload, as headless
Chromium's Resource Timing counts them (transferSize: headers and body as they came
over the wire, 0 for what came from a cache without asking), with the page served by
gloamwick-relay --page.

Twice: as the page is (its service worker registers on the first visit and answers
the reload from the files it keeps), and with the service worker bypassed, so that
the reload is the browser's HTTP cache asking the relay (304 for what has not changed).

    /usr/bin/python3 bench/page_bytes.py --relay build/src/relay/gloamwick-relay --page build-web/page
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# Every file of the page by its name: the navigation and the resources after it.
ENTRIES = """
var all = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
return all.map(function (e) {
  return {name: e.name.replace(location.origin, ''), transfer: e.transferSize, body: e.decodedBodySize};
});
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1024,768"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


def loaded(browser, timeout=60.0):
    """The entries once the page's program has its files (gloamwick.data among them)
    and nothing more has come for a moment."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        entries = browser.execute_script(ENTRIES)
        names = [e["name"] for e in entries]
        if names != last:
            last, since = names, time.monotonic()
        elif any(n.endswith("gloamwick.data") for n in names) and time.monotonic() - since > 1.0:
            return entries
        time.sleep(0.2)
    raise RuntimeError("the page did not load its files within %d s" % timeout)


def visit(browser, url, bypass):
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": bypass})
    browser.get(url)
    first = loaded(browser)
    if not bypass:
        # The worker takes the page over once it has kept its files.
        browser.execute_async_script(
            "var done = arguments[0]; navigator.serviceWorker.ready.then(function () { done(); });")
    browser.refresh()
    return first, loaded(browser)


def show(title, entries):
    total = sum(e["transfer"] for e in entries)
    body = sum(e["body"] for e in entries)
    print("%s: %d bytes over the wire (%.2f MB) for %d files of %d bytes (%.2f MB)"
          % (title, total, total / 1e6, len(entries), body, body / 1e6))
    for e in sorted(entries, key=lambda e: -e["transfer"])[:4]:
        print("    %-28s %9d of %9d" % (e["name"], e["transfer"], e["body"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--relay", default="build/src/relay/gloamwick-relay")
    parser.add_argument("--page", default="build-web/page")
    args = parser.parse_args()
    port = free_port()
    relay = subprocess.Popen([args.relay, "--listen", "127.0.0.1:%d" % port, "--page", args.page],
                             stdout=subprocess.PIPE, text=True)
    try:
        relay.stdout.readline()
        url = "http://127.0.0.1:%d/" % port
        for bypass, what in [(False, "with its service worker"), (True, "with the service worker bypassed")]:
            profile = tempfile.mkdtemp(prefix="gloamwick-bytes-")
            browser = start_browser(profile)
            try:
                first, again = visit(browser, url, bypass)
                print("The page %s:" % what)
                show("  first visit", first)
                show("  reload", again)
            finally:
                browser.quit()
                shutil.rmtree(profile, ignore_errors=True)
    finally:
        relay.terminate()
        relay.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
