#!/usr/bin/env python3
"""The web page in Debian's Chromium, headless, driven through chromedriver.

Two visits. The first types a short walk through the game (the sound question
answered n, the intro, Vevad Ere Dez entered and left, the three help pages, q) and,
at every moment it comes to rest, compares the canvas pixel for pixel with the
screenshot a headless run of the native program takes after the same key steps.
The second answers y and checks, from the page's own counters, that every block of
the intro's sounds was played, as many as a headless run of the same keys traces.
The third takes a picture away and sees the error trap's message held on the canvas.
The page's own visit looks at what surrounds the canvas: the loading indicator on a
slow network, the icons, the picture filling its space at 4:3 blurred by no more than
one display pixel, the blinking cursor of a line entry painted over the picture and
never in it, Tab left to the browser, and the focus on the message at the end. The
reader's visit plays into each game and reads, through the browser's accessibility
tree, the live region naming each game's prompt. The touch visit plays a game by taps
on a 390x844 phone, with what the game prints and waits for shown large between the
picture and the keys, and then looks at the phone on its side.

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
import traceback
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
    def __init__(self, browser, url, fresh=True):
        """Opens the page; `fresh`: with no visit kept from before, so none is offered."""
        self.browser = browser
        if fresh:
            # Away first, so that the last page's own keeping is done with.
            browser.get("about:blank")
            origin = url.split("/", 3)
            browser.execute_cdp_cmd("Storage.clearDataForOrigin",
                                    {"origin": "/".join(origin[:3]), "storageTypes": "local_storage"})
        browser.get(url)
        self.sent = 0

    def state(self):
        return self.browser.execute_script(
            "var m = window.Module && Module.webMachine;"
            "return m && m.counts ? {counts: m.counts, rest: m.rest, latency: m.latency,"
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


def wait_for(browser, script, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = browser.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    return None


# Checks every pixel of the visible canvas against the machine's: a pixel unlike the
# nearest machine pixel must lie within one display pixel of an edge between two
# machine pixels.
BLUR_SCRIPT = """
var shown = document.getElementById('screen');
var w = shown.width, h = shown.height;
var seen = shown.getContext('2d').getImageData(0, 0, w, h).data;
var game = Module.canvas.getContext('2d').getImageData(0, 0, 640, 480).data;
function src(v, n, m) { return Math.min(m - 1, Math.floor((v + 0.5) * m / n)); }
function edge(v, n, m) { return src(v - 1, n, m) !== src(v, n, m) || src(v + 1, n, m) !== src(v, n, m); }
var exact = 0, blurred = 0, far = 0;
for (var y = 0; y < h; y++) {
  var sy = src(y, h, 480), ey = edge(y, h, 480);
  for (var x = 0; x < w; x++) {
    var sx = src(x, w, 640), i = (y * w + x) * 4, j = (sy * 640 + sx) * 4;
    if (seen[i] === game[j] && seen[i + 1] === game[j + 1] && seen[i + 2] === game[j + 2]) { exact++; continue; }
    blurred++;
    if (!ey && !edge(x, w, 640)) far++;
  }
}
return {w: w, h: h, exact: exact, blurred: blurred, far: far};
"""


def page_visit(args, checks, browser, url):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    # On a slow line the page says it is loading, and how far it has come.
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 20, "downloadThroughput": 500000, "uploadThroughput": 500000})
    browser.get(url)
    time.sleep(1.5)
    shown = browser.execute_script(
        "var l = document.getElementById('loading'); return {hidden: l.hidden, text: l.innerText,"
        " done: document.getElementById('loading-bar').value};")
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    checks.check(not shown["hidden"] and "Loading" in shown["text"],
                 "on a slow line the page shows that it is loading: " + json.dumps(shown))
    page = Page(browser, url)
    page.settle()
    checks.check(browser.execute_script("return document.getElementById('loading').hidden;"),
                 "the loading indicator is gone once the game shows")
    icons = browser.execute_async_script(
        "var done = arguments[0]; var links = Array.from(document.querySelectorAll('link[rel~=icon],"
        " link[rel=manifest], link[rel=apple-touch-icon]')).map(function (l) { return l.href; });"
        "Promise.all(links.map(function (h) { return fetch(h).then(function (r) { return [h, r.status]; }); }))"
        ".then(done);")
    checks.check(len(icons) >= 3 and all(status == 200 for _, status in icons),
                 "the favicon, the touch icon and the manifest are there: %s" % json.dumps(
                     [(h.rsplit("/", 1)[1], st) for h, st in icons]))

    # 1280 x 800: the picture fills the space left by the buttons and the keys line.
    for key in ["n", " ", " "]:
        page.type([key])
        page.settle()
    time.sleep(0.2)
    box = browser.execute_script(
        "var b = document.getElementById('screen-box'), c = document.getElementById('screen');"
        "return {bw: b.clientWidth, bh: b.clientHeight, w: c.width, h: c.height,"
        " keys: document.getElementById('keys').scrollWidth <= document.documentElement.clientWidth};")
    fills = abs(box["w"] - min(box["bw"], box["bh"] * 4 // 3)) <= 1 and abs(box["h"] * 4 - box["w"] * 3) <= 4
    checks.check(fills and box["w"] > 640 and box["keys"],
                 "the picture fills its space at 4:3 (%dx%d in a %dx%d box), the keys line fits the width" % (
                     box["w"], box["h"], box["bw"], box["bh"]))
    blur = browser.execute_script(BLUR_SCRIPT)
    checks.check(blur["far"] == 0 and blur["exact"] > 0.8 * blur["w"] * blur["h"],
                 "sharp scaling: %d pixels as the machine's, %d on an edge blurred by one pixel, %d farther" % (
                     blur["exact"], blur["blurred"], blur["far"]))
    browser.save_screenshot(os.path.join(args.out, "page-1280x800.png"))

    # Sound off mutes what the game plays, on brings it back; the game goes on either way.
    gains = []
    for _ in range(2):
        browser.find_element("id", "sound-button").click()
        gains.append(browser.execute_script(
            "var a = Module.webMachine.audio; return [a ? a.out.gain.value : null,"
            " document.getElementById('sound-button').getAttribute('aria-pressed')];"))
    checks.check(gains == [[0, "true"], [1, "false"]], "the sound button mutes and unmutes: %s" % gains)

    # Tab moves to the page's buttons; the game does not see it.
    before = page.state()["counts"]["keyDowns"]
    browser.execute_script("document.getElementById('screen').focus();")
    ActionChains(browser).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    page.sent += 1  # the Shift goes down for the game, as every Shift does
    time.sleep(0.3)
    focus = browser.execute_script("return document.activeElement && document.activeElement.tagName;")
    checks.check(focus in ("BUTTON", "LABEL", "INPUT", "A") and page.state()["counts"]["keyDowns"] == before + 1,
                 "Shift+Tab moves the focus to the page's controls (%s) and the Tab is no key of the game" % focus)
    browser.execute_script("document.getElementById('screen').focus();")

    # A line entry: the cursor blinks on the visible canvas, never in the machine's.
    for line in ["c"]:
        page.type(script_keys(line))
        page.settle()
    cursor = browser.execute_script(
        "var done = []; var c = document.getElementById('screen');"
        "var k = c.width / 640; var x = Math.floor((2 * 8 + 4) * k), y = Math.floor((40 + 2 * 16 + 13.5) * k);"
        "return {x: x, y: y};")
    lit = set()
    for _ in range(12):
        pixel = browser.execute_script(
            "var c = document.getElementById('screen'); var d = c.getContext('2d').getImageData(%d, %d, 1, 1).data;"
            "var g = Module.canvas.getContext('2d').getImageData(20, 85, 1, 1).data;"
            "return [d[0] + d[1] + d[2], g[0] + g[1] + g[2]];" % (cursor["x"], cursor["y"]))
        lit.add((pixel[0] > 200, pixel[1]))
        time.sleep(0.09)
    checks.check(lit == {(True, 0), (False, 0)},
                 "at the name entry the cursor blinks over the picture, the machine's pixels stay black: %s" % sorted(lit))
    # The space that ends the verses' wait is the field's first key.
    for line in ["ann<Enter>", "bob<Enter>", "<Space>", "<Backspace>q<Enter>", "q"]:
        page.type(script_keys(line))
        page.settle()
    ended = browser.execute_script("return {focus: document.activeElement && document.activeElement.id,"
                                   " shown: !document.getElementById('ended').hidden,"
                                   " text: document.getElementById('ended').innerText};")
    checks.check(ended["shown"] and ended["focus"] == "ended-title" and "ended" in ended["text"],
                 "at the end the focus is on the message: " + json.dumps(ended))


# Into each game from the menu, to the prompt the reader should name, and out again.
READER_WALK = [
    (["c", "ann<Enter>", "bob<Enter>", "<Space>"], "Type a cell, a1 to c3", ["<Backspace>q<Enter>"]),
    (["g", "ann<Enter>", "bob<Enter>", "<Space>"], "Type a room, 1 to 100", ["<Backspace>0<Enter>"]),
    (["l", "ann<Enter>", "bob<Enter>", "5<Enter>", "<Space>"], "Press A, B or C", ["<Esc>"]),
    (["r", "ann<Enter>", "bob<Enter>", "<Space>"], "Type the bullet's chamber, 1 to 6", ["3<Enter>"]),
]


def accessible_texts(browser):
    """Every name and value of the page's accessibility tree, and the live regions."""
    tree = browser.execute_cdp_cmd("Accessibility.getFullAXTree", {})
    texts, live = [], []
    for node in tree["nodes"]:
        name = node.get("name", {}).get("value")
        if name:
            texts.append(name)
        for prop in node.get("properties", []):
            if prop["name"] == "live" and prop["value"]["value"] in ("polite", "assertive"):
                live.append(node.get("role", {}).get("value"))
    return texts, live


def reader_visit(args, checks, browser, url):
    browser.execute_cdp_cmd("Accessibility.enable", {})
    page = Page(browser, url)
    page.settle()
    texts, live = accessible_texts(browser)
    checks.check("Gloamwick's screen" in texts and "log" in live,
                 "the canvas is labelled and a live region is there (%s)" % ", ".join(live))
    checks.check(any("Press Y for sound" in t for t in texts), "the reader is told the sound question")
    for line in ["n", "<Space>", "<Space>"]:
        page.type(script_keys(line))
        page.settle()
    texts, _ = accessible_texts(browser)
    checks.check(any(t.startswith("Picture: the menu") for t in texts), "the reader is told which picture is on show")
    for into, prompt, out in READER_WALK:
        for line in into:
            page.type(script_keys(line))
            page.settle()
        texts, _ = accessible_texts(browser)
        checks.check(any(prompt in t for t in texts), "the live region names the prompt: " + prompt)
        for line in out:
            page.type(script_keys(line))
            # The spin redraws its chamber at every poll: it never goes quiet.
            page.settle(quiet=0)
    time.sleep(0.5)
    texts, _ = accessible_texts(browser)
    checks.check(any("Press Space to stop the spin" in t for t in texts), "the live region names the spin's key")


def tap(browser, selector):
    """A finger on the element and off again, through the DevTools protocol."""
    at = browser.execute_script(
        "var e = document.querySelector(arguments[0]); if (!e) return null;"
        "var b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];", selector)
    if at is None:
        raise AssertionError("no touch key " + selector)
    browser.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": at[0], "y": at[1]}]})
    browser.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


def touch_key(page, keys, moment):
    """Waits for the touch keys of `moment`, then taps the one that types `keys`."""
    shown = wait_for(page.browser, "return GloamPage.touchShown() === %s;" % json.dumps(moment))
    if not shown:
        raise AssertionError("no touch keys for %s: %s" % (moment, page.browser.execute_script(
            "return GloamPage.touchShown();")))
    tap(page.browser, "#touch button[data-keys='%s']" % json.dumps(keys, separators=(",", ":")))
    page.sent += len(keys)
    page.settle()


def touch_visit(args, checks, browser, url):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    page = Page(browser, url)
    page.settle()
    touch_key(page, ["n"], "question")
    touch_key(page, ["Shift"], "anykey")
    touch_key(page, ["Shift"], "anykey")
    place = browser.execute_script(
        "var c = document.getElementById('screen').getBoundingClientRect(),"
        " t = document.getElementById('touch').getBoundingClientRect();"
        "return {canvas: [c.left, c.top, c.right, c.bottom], keys: [t.left, t.top, t.right, t.bottom],"
        " buttons: Array.from(document.querySelectorAll('#touch button')).map(function (b) {"
        " var r = b.getBoundingClientRect(); return Math.min(r.width, r.height); })};")
    checks.check(place["keys"][1] >= place["canvas"][3] and min(place["buttons"]) >= 44,
                 "on a 390x844 phone the menu's keys stand below the picture, none smaller than a thumb: %s" %
                 json.dumps(place))
    touch_key(page, ["c"], "menu")
    for name in ["ann", "bob"]:
        wait_for(browser, "return GloamPage.touchShown() === 'name';")
        tap(browser, "#touch input")
        browser.execute_cdp_cmd("Input.insertText", {"text": name})
        page.sent += len(name)
        touch_key(page, ["Enter"], "name")
    touch_key(page, ["Shift"], "anykey")
    # Beside the keys, in type a thumb reads, what the game printed and waits for,
    # newest last; in portrait, a word that the phone on its side shows more.
    wait_for(browser, "return GloamPage.touchShown() === 'cell';")
    reading = browser.execute_script(
        "var s = document.getElementById('said'), c = document.getElementById('screen').getBoundingClientRect(),"
        " t = document.getElementById('touch').getBoundingClientRect(), r = s.getBoundingClientRect();"
        "return {phrases: GloamPage.phrasesShown(), size: parseFloat(getComputedStyle(s).fontSize),"
        " said: [r.top, r.bottom], canvas: c.bottom, keys: t.top,"
        " hint: !document.getElementById('turn-hint').hidden};")
    checks.check(reading["phrases"][-1:] and "Type a cell" in reading["phrases"][-1] and
                 "Enter field:" in reading["phrases"] and reading["size"] >= 16 and reading["hint"] and
                 reading["canvas"] <= reading["said"][0] and reading["said"][1] <= reading["keys"],
                 "in portrait the phone shows, between the picture and the keys, what the game printed and "
                 "waits for, and a word about turning it: %s" % json.dumps(reading))
    browser.save_screenshot(os.path.join(args.out, "touch-cell-390x844.png"))
    # Ann takes the left column; Bob the middle one, one short.
    for cell in ["a1", "b1", "a2", "b2", "a3"]:
        touch_key(page, [cell[0], cell[1], "Enter"], "cell")
    wait_for(browser, "return GloamPage.touchShown() === 'anykey';")
    page.settle(quiet=1.0)
    recording = browser.execute_script("return GloamPage.recording();")
    shot = os.path.join(args.out, "touch-headless.png")
    script = os.path.join(args.out, "touch-recording.keys")
    open(script, "w").write(recording)
    status = subprocess.run([args.gloamwick, "--headless", "--data", args.data, "--keys", script,
                             "--screenshot", shot], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            timeout=120).returncode
    page.save_canvas(os.path.join(args.out, "touch-page.png"))
    browser.save_screenshot(os.path.join(args.out, "touch-390x844.png"))
    bad = differing_pixels(page.canvas(), shot) if status in (0, 3) else -1
    checks.check(bad == 0, "a game of Vevad Ere Dez by taps alone: the page's last screen and the headless "
                 "replay of its recording agree (%s)" % ("%d pixels differ" % bad if bad >= 0 else
                                                          "headless status %d" % status))
    # On its side: the picture larger, what was said and the keys beside it, no word
    # about turning.
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 844, "height": 390, "deviceScaleFactor": 3, "mobile": True})
    time.sleep(0.5)
    side = browser.execute_script(
        "var c = document.getElementById('screen').getBoundingClientRect(),"
        " s = document.getElementById('side').getBoundingClientRect();"
        "return {canvas: [c.width, c.right], side: s.left, phrases: GloamPage.phrasesShown().length,"
        " hint: !document.getElementById('turn-hint').hidden};")
    checks.check(side["canvas"][0] > 390 and side["side"] >= side["canvas"][1] - 1 and side["phrases"] > 0 and
                 not side["hint"], "on its side the phone shows a larger picture with what was said and the keys "
                 "beside it: %s" % json.dumps(side))
    browser.save_screenshot(os.path.join(args.out, "touch-844x390.png"))
    # A key from a keyboard: the touch keys step aside.
    ActionChains(browser).send_keys(Keys.SHIFT).perform()
    page.sent += 1
    page.settle()
    hidden = wait_for(browser, "return !GloamPage.touchShown();", timeout=5)
    checks.check(bool(hidden), "a key from a keyboard sends the touch keys out of the way")


def serve_on(folder, port):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Quiet, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


CACHES_SCRIPT = ("var done = arguments[0]; caches.keys().then(function (names) {"
                 " names = names.filter(function (n) { return n.indexOf('gloamwick-') === 0; });"
                 " return Promise.all(names.map(function (n) { return caches.open(n).then(function (c) {"
                 " return c.keys().then(function (k) { return [n, k.length]; }); }); })); }).then(done);")


def offline_visit(args, checks, browser, url):
    # A copy of the page on a server of its own, which the visit takes away.
    folder = tempfile.mkdtemp(prefix="gloamwick-offline-")
    shutil.copytree(args.page, folder, dirs_exist_ok=True)
    server = serve_on(folder, 0)
    port = server.server_address[1]
    here = "http://127.0.0.1:%d/index.html" % port
    try:
        page = Page(browser, here)
        page.settle()
        ready = browser.execute_async_script(
            "var done = arguments[0]; navigator.serviceWorker.ready.then(function () { done(1); });")
        kept = browser.execute_async_script(CACHES_SCRIPT)
        checks.check(ready and len(kept) == 1 and kept[0][1] >= 13,
                     "after one visit the service worker keeps the game's files: %s" % json.dumps(kept))
        server.shutdown()
        server.server_close()
        page = Page(browser, here)
        page.settle()
        page.type(["n"])
        state = page.settle()
        checks.check(state["counts"]["framesShown"] >= 2 and state["rest"]["kind"] == "wait",
                     "with the server gone the page starts again and plays: the intro waits for a key")
        # A new version: another page.js, and so another worker.
        open(os.path.join(folder, "page.js"), "a").write("\n// the next version\n")
        worker = open(os.path.join(folder, "sw.js")).read()
        old = kept[0][0][len("gloamwick-"):]
        open(os.path.join(folder, "sw.js"), "w").write(worker.replace(old, "0" * len(old)))
        server = serve_on(folder, port)
        browser.get(here)
        deadline = time.monotonic() + 20
        kept = []
        while time.monotonic() < deadline:
            kept = browser.execute_async_script(CACHES_SCRIPT)
            if len(kept) == 1 and kept[0][0] == "gloamwick-" + "0" * len(old):
                break
            time.sleep(0.2)
        told = wait_for(browser, "return document.getElementById('notice').textContent"
                        ".indexOf('new version') >= 0;", timeout=5)
        checks.check(bool(told), "the page that was open when the new version came says it plays from the next reload")
        page = Page(browser, here)
        page.settle()
        script = browser.execute_async_script(
            "var done = arguments[0]; fetch('page.js').then(function (r) { return r.text(); }).then(done);")
        checks.check(len(kept) == 1 and kept[0][0].endswith("0" * len(old)) and "the next version" in script,
                     "a new version replaces the old one whole: %s" % json.dumps(kept))
    finally:
        server.shutdown()
        server.server_close()
        shutil.rmtree(folder, ignore_errors=True)


def headless_keys(args, script, shot):
    """The native headless replay of a key script file, its last screen in `shot`."""
    return subprocess.run([args.gloamwick, "--headless", "--data", args.data, "--keys", script,
                           "--screenshot", shot], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=120).returncode


def same_end(args, checks, page, recording, name, what):
    """The page's screen against the headless replay of `recording`."""
    script = os.path.join(args.out, name + ".keys")
    shot = os.path.join(args.out, name + "-headless.png")
    open(script, "w").write(recording)
    status = headless_keys(args, script, shot)
    page.save_canvas(os.path.join(args.out, name + "-page.png"))
    bad = differing_pixels(page.canvas(), shot) if status in (0, 3) else -1
    checks.check(bad == 0, "%s: the page's screen and the headless replay agree (%s)" % (
        what, "%d pixels differ" % bad if bad >= 0 else "headless status %d" % status))


def replay_done(page, timeout=90):
    """Waits for the recording to be played and the game to rest after it; the
    milliseconds the playing took, or None."""
    took = wait_for(page.browser, "return GloamPage.replayEnded && !GloamPage.replaying ?"
                    " GloamPage.replayEnded - GloamPage.replayStarted : 0;", timeout=timeout)
    last, since = None, time.monotonic()
    while time.monotonic() - since < 0.5:
        rest = page.browser.execute_script("return Module.webMachine && Module.webMachine.rest;")
        now = rest and rest["keyDowns"]
        if now != last:
            last, since = now, time.monotonic()
        time.sleep(0.05)
    page.sent = last or 0
    return took


VISIT = ["n", "<Space>", "<Space>", "c", "ann<Enter>", "bob<Enter>", "<Space>", "<Backspace>b2<Enter>",
         "a1<Enter>"]


def recording_visit(args, checks, browser, url):
    downloads = os.path.abspath(os.path.join(args.out, "downloads"))
    shutil.rmtree(downloads, ignore_errors=True)
    os.makedirs(downloads)
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads,
                                                           "eventsEnabled": True})
    page = Page(browser, url)
    page.settle()
    for line in VISIT:
        page.type(script_keys(line))
        page.settle()
    recording = browser.execute_script("return GloamPage.recording();")
    stored = wait_for(browser, "return localStorage.getItem('gloamwick.visit') === GloamPage.recording();", 5)
    checks.check(bool(stored) and recording.count("\n@") >= 10,
                 "the visit is kept in the browser's storage step by step (%d lines)" % recording.count("\n"))

    # Save recording: the same key script, as a file.
    browser.find_element("id", "save-button").click()
    saved = os.path.join(downloads, "gloamwick-visit.keys")
    deadline = time.monotonic() + 10
    while not os.path.exists(saved) and time.monotonic() < deadline:
        time.sleep(0.1)
    checks.check(os.path.exists(saved) and open(saved).read() == recording,
                 "Save recording downloads the visit's key script")

    # Share this visit: a link that holds it.
    browser.find_element("id", "share-button").click()
    link = wait_for(browser, "return GloamPage.lastShared;", 10)
    checks.check(bool(link) and "#visit=" in link, "Share this visit makes a link of %d characters for %d bytes "
                 "of recording" % (len(link or ""), len(recording)))

    # A reload mid-game: offered, continued, caught up to the same screen.
    browser.refresh()
    offered = wait_for(browser, "return !document.getElementById('offer').hidden;", 30)
    checks.check(bool(offered), "after a reload the page offers to continue the visit")
    browser.find_element("id", "offer-continue").click()
    took = replay_done(page)
    page.settle()
    print("     continued a visit of %d steps in %.0f ms" % (recording.count("\n@") , took or -1))
    same_end(args, checks, page, recording, "continued", "a reload mid-game continues to the same screen")
    said = browser.execute_script("return Array.from(document.querySelectorAll('#speech p'))"
                                  ".map(function (p) { return p.textContent; });")
    # The visit says some forty phrases; after a reload only the last few are said again.
    checks.check(len(said) <= 12 and any("Type a cell" in t for t in said),
                 "the catching up does not flood the reader: %s" % json.dumps(said))
    page.type(["b"])
    state = page.settle()
    checks.check(state["counts"]["keyDowns"] >= 1, "after the catching up the game takes the player's keys")

    # The shared link, in a browser that has never seen the visit.
    page = Page(browser, link)
    took = replay_done(page, timeout=120)
    page.settle()
    checks.check(bool(took), "the shared link plays the visit at its pace (%.1f s) and hands over" % ((took or 0) / 1000))
    same_end(args, checks, page, recording, "shared", "the shared link")

    # The saved file, opened.
    page = Page(browser, url)
    page.settle()
    browser.find_element("id", "open-file").send_keys(saved)
    replay_done(page, timeout=120)
    page.settle()
    same_end(args, checks, page, open(saved).read(), "opened", "the opened recording")

    # Links that hold no visit: a message, and the game as usual.
    # Not base64; not a packed text; packed, but no key script (an unknown key).
    for fragment, words in [("#visit=AAAA%21%21", "damaged"), ("#visit=-_-PAQA", "damaged"),
                            ("#visit=c0jOyU_OVjA0sjIwACIuG7_84NLkDO_USjsuAA", "could not be played"),
                            ("#visit=" + "A" * 40000, "too long")]:
        page = Page(browser, url + fragment)
        state = page.settle()
        notice = browser.execute_script("return document.getElementById('notice').textContent;")
        checks.check(words in notice and state["rest"]["kind"] == "poll",
                     "a link %s gets a message and the game starts as usual: %s" % (words, notice))

    # Storage that refuses: the visit is not kept, the game plays on.
    added = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source":
        "Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };"})
    page = Page(browser, url)
    page.settle()
    for line in ["n", "<Space>"]:
        page.type(script_keys(line))
        state = page.settle()
    notice = browser.execute_script("return document.getElementById('notice').textContent;")
    checks.check("keeps no more" in notice and state["rest"]["kind"] == "wait",
                 "storage that refuses costs the keeping, not the game: " + notice)
    browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": added["identifier"]})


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
    only = os.environ.get("PAGE_TEST_ONLY")
    for visit in (short_visit, card_visit, error_trap_visit, page_visit, reader_visit, touch_visit, offline_visit,
                  recording_visit):
        if only and visit.__name__ not in only.split(","):
            continue
        profile = tempfile.mkdtemp(prefix="gloamwick-chromium-")
        browser = start_browser(profile)
        try:
            visit(args, checks, browser, url)
        except Exception as failure:  # a visit that cannot go on is one failed check
            checks.check(False, "%s: %s" % (visit.__name__, failure))
            traceback.print_exc()
        finally:
            browser.quit()
            shutil.rmtree(profile, ignore_errors=True)
    server.shutdown()
    print("page: %d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
