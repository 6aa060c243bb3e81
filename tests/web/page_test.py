#!/usr/bin/env python3
"""The web page in Debian's Chromium, headless, driven through chromedriver.

Two visits. The first types a short walk through the game (the sound question
answered n, the intro, Vevad Ere Dez entered and left, the three help pages, q) and,
at every moment it comes to rest, compares the canvas pixel for pixel with the
screenshot a headless run of the native program takes after the same key steps.
The second answers y and checks, from the page's own counters, that every block of
the intro's sounds was played, as many as a headless run of the same keys traces.
The third takes a picture away and sees the error trap's message held on the canvas.

    page_test.py --page build-web/page --gloamwick build/gloamwick --data assets [--out DIR]

Prints one line per check and a closing "page: N passed, N failed"; exits 1 on a failure.
"""
import argparse
import base64
import concurrent.futures
import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

WIDTH, HEIGHT = 640, 480

# The walk of the first visit, as key script lines. Each is typed when the page has
# come to rest after the one before; the screen it then rests on is one moment.
WALK = [
    "n",                      # no sound card: the intro waits for keys
    "<Space>",                # the second intro picture
    "<Space>",                # the menu
    "c",                      # Vevad Ere Dez: the first name
    "zoé<Enter>",             # a code page 437 letter in a name
    "bob<Enter>",             # the verses, waiting for a key
    "<Space>",                # the board; the space is the field's first key
    "<Backspace>q<Enter>",    # q leaves the game: the menu again
    "h",                      # help, page 1
    "x",                      # page 2
    "x",                      # page 3
    "x",                      # the menu (the x is left for it, and dropped)
]
# Into Vevad Ere Dez from the menu, on to its first turn's sound and the field prompt.
GAME = ["c", "ann<Enter>", "bob<Enter>", "<Space>"]
NAMED = {"<Space>": " ", "<Enter>": Keys.ENTER, "<Backspace>": Keys.BACKSPACE, "<Esc>": Keys.ESCAPE}


def script_keys(line):
    """The selenium keys of a key script line, one per key-down."""
    keys, i = [], 0
    while i < len(line):
        if line[i] == "<":
            end = line.index(">", i) + 1
            keys.append(NAMED[line[i:end]])
            i = end
        else:
            keys.append(line[i])
            i += 1
    return keys


def read_png(path):
    """Width, height and RGB bytes of an 8-bit RGB PNG such as the headless run writes."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), "an 8-bit RGB PNG: " + path
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, bpp, stride = zlib.decompress(idat), 3, width * 3
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if kind == 1: line[x] = (line[x] + a) & 255
            elif kind == 2: line[x] = (line[x] + b) & 255
            elif kind == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, bytes(out)


def differing_pixels(canvas_rgba, png_path):
    """Pixels of the canvas unlike the headless screenshot. The text screen's 400 rows
    stand in the middle of the canvas, black above and below."""
    width, height, rgb = read_png(png_path)
    assert width == WIDTH and height in (400, 480), (width, height)
    top = (HEIGHT - height) // 2
    bad = 0
    for y in range(HEIGHT):
        row = canvas_rgba[y * WIDTH * 4:(y + 1) * WIDTH * 4]
        want = rgb[(y - top) * WIDTH * 3:(y - top + 1) * WIDTH * 3] if top <= y < top + height else bytes(WIDTH * 3)
        if bytes(row[0::4]) == want[0::3] and bytes(row[1::4]) == want[1::3] and bytes(row[2::4]) == want[2::3]:
            continue
        bad += sum(1 for x in range(WIDTH) if row[x * 4:x * 4 + 3] != want[x * 3:x * 3 + 3])
    return bad


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def serve(folder):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1024,768"]:
        options.add_argument(flag)
    # Chromium's sandbox cannot start for root; anyone else keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


class Page:
    def __init__(self, browser, url):
        self.browser = browser
        browser.get(url)
        self.sent = 0

    def state(self):
        return self.browser.execute_script(
            "var m = window.Module && Module.webMachine;"
            "return m ? {counts: m.counts, rest: m.rest, latency: m.latency,"
            " ended: !document.getElementById('ended').hidden} : null;")

    def type(self, keys):
        ActionChains(self.browser).send_keys(*keys).perform()
        self.sent += len(keys)

    def settle(self, quiet=0.4, timeout=30.0, until=None):
        """Waits until the program rests at an input point having seen every key sent,
        and no frame has been drawn for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        frames, since = None, time.monotonic()
        while time.monotonic() < deadline:
            state = self.state()
            if state:
                if state["counts"]["framesShown"] != frames:
                    frames, since = state["counts"]["framesShown"], time.monotonic()
                rest = state["rest"]
                resting = state["ended"] or (rest is not None and rest["keyDowns"] == self.sent)
                if resting and (until is None or until(state)) and time.monotonic() - since >= quiet:
                    return state
            time.sleep(0.05)
        raise TimeoutError("the page did not come to rest: %s" % json.dumps(self.state()))

    def canvas(self):
        data = self.browser.execute_script(
            "var pixels = Module.canvas.getContext('2d').getImageData(0, 0, 640, 480).data;"
            "var text = ''; for (var i = 0; i < pixels.length; i += 0x8000)"
            " text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));"
            "return btoa(text);")
        return base64.b64decode(data)

    def save_canvas(self, path):
        url = self.browser.execute_script("return Module.canvas.toDataURL('image/png');")
        open(path, "wb").write(base64.b64decode(url.split(",", 1)[1]))


def headless(args, steps, screenshot=None, trace=None):
    command = [args.gloamwick, "--headless", "--data", args.data]
    for step in steps:
        command += ["--type", step]
    if screenshot:
        command += ["--screenshot", screenshot]
    if trace:
        command += ["--trace", trace]
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120).returncode


def short_visit(args, checks, browser, url):
    # The headless screenshots of every moment, made side by side while the page is typed.
    prefixes = [["<Alt>"] + WALK[:i] for i in range(len(WALK) + 1)]
    shots = [os.path.join(args.out, "moment-%02d-headless.png" % i) for i in range(len(prefixes))]
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)
    runs = [pool.submit(headless, args, steps, shot) for steps, shot in zip(prefixes, shots)]
    trace = os.path.join(args.out, "walk-trace.jsonl")
    walk_run = pool.submit(headless, args, prefixes[-1] + ["q"], None, trace)

    page = Page(browser, url)
    state = page.settle()
    checks.check(state["rest"]["kind"] == "poll", "the sound question is the first screen, polling for a key")
    # The page's own keys never reach the game: of Alt+Enter only the Alt goes down.
    ActionChains(browser).send_keys(Keys.F11).perform()
    ActionChains(browser).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(Keys.ALT).perform()
    page.sent += 1
    state = page.settle()
    checks.check(state["counts"]["keyDowns"] == 1, "F11 and Alt+Enter reach the game as one Alt key-down")

    for i, line in enumerate([None] + WALK):
        if line is not None:
            page.type(script_keys(line))
            page.settle()
        captured = page.canvas()
        page.save_canvas(os.path.join(args.out, "moment-%02d-page.png" % i))
        status = runs[i].result()
        bad = differing_pixels(captured, shots[i]) if status in (0, 3) else -1
        checks.check(bad == 0, "moment %d (after %s): canvas and headless screenshot %s" % (
            i, json.dumps(line) if line else "nothing", "agree" if bad == 0 else
            "differ in %d pixels" % bad if bad > 0 else "(headless status %d)" % status))

    page.type(["q"])
    state = page.settle()
    walk_run.result()
    tones = sum(1 for line in open(trace) if json.loads(line)["ev"] == "tone")
    counts = state["counts"]
    checks.check(tones > 0 and counts["tones"] == counts["tonesPlayed"] == tones,
                 "the speaker's sweep at the game's turn: %d tones played, as headless" % counts["tonesPlayed"])
    # Back to back, each tone's wave goes on from the last one's; a timer of the page
    # that wakes very late may leave a gap before one now and then.
    checks.check(counts["toneJoins"] >= (tones - 1) // 2,
                 "%d of the sweep's %d tones joined the one before" % (counts["toneJoins"], tones))
    ended = browser.execute_script(
        "var e = document.getElementById('ended'); return {shown: !e.hidden, text: e.innerText,"
        " link: document.getElementById('again').getAttribute('href'),"
        " stage: !document.getElementById('stage').hidden};")
    checks.check(ended["shown"] and not ended["stage"] and "Gloamwick has ended" in ended["text"]
                 and ended["link"].endswith("index.html"), "q at the menu ends the game: " + json.dumps(ended))
    pool.shutdown()


def card_visit(args, checks, browser, url):
    trace = os.path.join(args.out, "card-trace.jsonl")
    menu = os.path.join(args.out, "card-menu-headless.png")
    headless(args, ["y", "@40 q"], trace=trace)
    blocks = sum(1 for line in open(trace) if json.loads(line)["ev"] == "block")
    headless(args, ["y"], screenshot=menu)
    game_trace = os.path.join(args.out, "card-game-trace.jsonl")
    headless(args, ["y", "@40 " + GAME[0]] + GAME[1:], trace=game_trace)
    game_blocks = sum(1 for line in open(game_trace) if json.loads(line)["ev"] == "block")

    page = Page(browser, url)
    page.settle()
    page.type(["y"])
    state = page.settle(quiet=1.0, timeout=90.0, until=lambda s: s["counts"]["cardPlayed"] >= blocks)
    counts = state["counts"]
    print("     card: %s; a sound starts %.0f ms after its first block (worst), the browser's own "
          "output latency included" % (json.dumps(counts), 1000 * state["latency"]["worst"]))
    checks.check(counts["cardPlayed"] == blocks == counts["cardBlocks"] and counts["cardSilent"] == 0,
                 "answered y, the intro's %d blocks of sound were all played" % blocks)
    checks.check(counts["cardStarts"] + counts["cardGaps"] == 3,
                 "the three sounds of the intro each started once, every other block joined to the one before")
    page.save_canvas(os.path.join(args.out, "card-menu-page.png"))
    bad = differing_pixels(page.canvas(), menu)
    checks.check(bad == 0, "after the sounds, the menu agrees with the headless screenshot (%d pixels differ)" % bad)

    # Left alone, the sound goes to sleep; the keys into a game wake it for the turn's sound.
    time.sleep(4)
    naps = page.state()["counts"]["audioNaps"]
    for line in GAME:
        page.type(script_keys(line))
        page.settle()
    state = page.settle(quiet=1.0, timeout=30.0, until=lambda s: s["counts"]["cardPlayed"] >= game_blocks)
    counts = state["counts"]
    checks.check(naps >= 1 and counts["cardPlayed"] == game_blocks == counts["cardBlocks"] and counts["cardSilent"] == 0,
                 "the sound slept at the idle menu (%d times) and woke for the game's turn: %d blocks played "
                 "in all, as headless" % (naps, counts["cardPlayed"]))


def error_trap_visit(args, checks, browser, url):
    # A picture the intro needs is gone from the page's files, as from a data folder.
    data = tempfile.mkdtemp(prefix="gloamwick-data-")
    for name in os.listdir(args.data):
        if name != "vostrel.gf1" and os.path.isfile(os.path.join(args.data, name)):
            shutil.copy(os.path.join(args.data, name), data)
    held = os.path.join(args.out, "trap-headless.png")
    status = headless(argparse.Namespace(gloamwick=args.gloamwick, data=data), ["n"], screenshot=held)
    shutil.rmtree(data, ignore_errors=True)

    page = Page(browser, url)
    page.settle()
    browser.execute_script("FS.unlink('/gloamwick/vostrel.gf1');")
    page.type(["n"])
    page.settle()
    page.save_canvas(os.path.join(args.out, "trap-page.png"))
    bad = differing_pixels(page.canvas(), held)
    line = browser.execute_script("return document.getElementById('keys').textContent;")
    checks.check(status == 1 and bad == 0 and "press a key" in line,
                 "the error trap's message stays on the canvas as headless shows it (%d pixels differ), "
                 "and the page asks for a key" % bad)
    page.type(["x"])
    state = page.settle()
    checks.check(state["ended"], "a key after the error trap's message ends the game")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--gloamwick", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out")
    args = parser.parse_args()
    args.out = args.out or os.path.join(args.page, "..", "page-test")
    os.makedirs(args.out, exist_ok=True)

    checks = Checks()
    server = serve(args.page)
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    for visit in (short_visit, card_visit, error_trap_visit):
        profile = tempfile.mkdtemp(prefix="gloamwick-chromium-")
        browser = start_browser(profile)
        try:
            visit(args, checks, browser, url)
        except Exception as failure:  # a visit that cannot go on is one failed check
            checks.check(False, "%s: %s" % (visit.__name__, failure))
        finally:
            browser.quit()
            shutil.rmtree(profile, ignore_errors=True)
    server.shutdown()
    print("page: %d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
