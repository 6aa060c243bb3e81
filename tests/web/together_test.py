#!/usr/bin/env python3
"""Playing together in the page, in Debian's Chromium, headless, with real processes
on 127.0.0.1: gloamwick-relay serving the page (--page), headless hosts, guests and
watchers of the native program.

The page follows: a headless host plays the intro with its sounds and a game of Vevad
Ere Dez (keys eaten by sounds); the page, opened by the room's #join= link, comes
late, catches up and is its guest, a headless watcher after it; the page is reloaded
(the same seat), the relay is killed and started again, and the page plays a game and
the help pages, typing while sounds play. The host ends when the page's q at the menu
reaches it. The page's last screen and the watcher's equal the host's --screenshot,
its recording is the host's, and nobody went another way.

Everyone at once, through the four games: a headless host plays the intro, Vevad
Ere Dez, the roulette and Zaroz Avova from its script (keys eaten by sounds, a spin,
deaths), then waits at the menu; a native guest, the page (watching) and a native
watcher come in and catch up; the native guest plays Ziz Uvez Eviz, the host's
`promote 2` on its standard input hands the seat to the page, and the page plays
Vevad Ere Dez (its move typed during a sound), the roulette's spins and the help
pages with more keys than the buffer holds, and quits. The host's exit status is
every follower's, a native watcher's who comes after the end too; the native
followers' recording, trace, text dump and last screen are the host's, the page's
recording is the host's and its last screen the host's screenshot, and nobody went
another way.

The page hosts: "Play together" opens a room and shows its code and link; a headless
guest joins with the code and its keys play the page's game to its end; the guest's
last screen is the page's.

The page's host also sees who is in the room and makes a watcher the player or sends
one away; and a page's guest plays a game of Vevad Ere Dez with another page's host,
both on the real clock, each typing their own moves, to the win and the host's quit.

Refusals: a page served by no relay, a code that names no room, a host whose data
differ; each gets its one line on the page, and the game plays alone.

    together_test.py --page build-web/page --gloamwick build/gloamwick
                     --relay build/src/relay/gloamwick-relay --data assets [--out DIR]

Prints one line per check and a closing "together: N passed, N failed"; exits 1 on a
failure. Every process runs under a time limit and every wait is bounded.
"""
import argparse
import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_test import Checks, differing_pixels, script_keys, serve, start_browser, wait_for  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

LIMIT = 120  # seconds any one process may take

HOST_KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "together_host.keys")

# What the page's guest types once it has caught up with the host at the menu, each
# line once the page's copy has come to the moment named: a game of Vevad Ere Dez
# (its move typed while the turn's sound plays), the help pages typed into with a
# flurry of keys, and q at the menu, which ends the visit.
GUEST_WALK = [("menu", "c"), ("name", "Ann<Enter>"), ("name", "Bob<Enter>"), ("anykey", "<Shift>"),
              (None, "a1<Enter>"), ("cell", "q<Enter>"), ("menu", "h"), ("help", "<Space>" + "x" * 18),
              ("menu", "q")]


class Run:
    """A headless run of the native program in the background; its standard output
    and error in OUT/NAME.out and .err, its end-of-run outputs beside them."""

    def __init__(self, args, name, options):
        self.base = os.path.join(args.out, name)
        self.name = name
        outputs = ["--record", self.base + ".rec", "--screenshot", self.base + ".png",
                   "--dump-text", self.base + ".txt"]
        if options.get("trace"):
            outputs += ["--trace", self.base + ".jsonl"]
        self.process = subprocess.Popen(
            [args.gloamwick, "--headless", "--data", options.pop("data", args.data)] + options["args"] + outputs,
            stdin=subprocess.PIPE if options.get("orders") else subprocess.DEVNULL,
            stdout=open(self.base + ".out", "w"), stderr=open(self.base + ".err", "w"), text=True)

    def order(self, line):
        """One of the host's orders to the room, on its standard input."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def read(self, ext):
        with open(self.base + ext, "rb" if ext == ".png" else "r") as f:
            return f.read()

    def room(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(r"^room: ([A-Z]{4}-[A-Z]{4}-[A-Z]{4})$", self.read(".out"), re.M)
            if m:
                return m.group(1).replace("-", "")
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("%s printed no room: %s" % (self.name, self.read(".err").strip()))

    def wait(self, timeout=LIMIT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Relay:
    """gloamwick-relay on a free port of 127.0.0.1, serving the page."""

    def __init__(self, args, port=0, key=None):
        self.args = args
        # A key file of its own, so that the relay started again knows the tokens it gave
        # (a relay without one loses its rooms when it is killed).
        self.key = key or os.path.join(tempfile.mkdtemp(prefix="gloamwick-relay-key-"), "relay.key")
        self.process = subprocess.Popen([args.relay, "--listen", "127.0.0.1:%d" % port, "--page", args.page,
                                         "--key-file", self.key], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            self.close()
            raise RuntimeError("the relay did not start: %r" % line)
        self.port = int(m.group(1))
        self.address = "127.0.0.1:%d" % self.port
        self.url = "http://%s/index.html" % self.address

    def restart(self):
        """Killed, and started again on the same port: it knows no rooms."""
        self.close(keep_key=True)
        self.__init__(self.args, self.port, self.key)

    def close(self, keep_key=False):
        self.process.kill()
        self.process.wait()
        if not keep_key:
            shutil.rmtree(os.path.dirname(self.key), ignore_errors=True)


def wait_until(test, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.05)
    return False


def type_line(browser, line):
    """The keys of a key script line, typed into the page one by one."""
    for key in script_keys(line.replace("<Shift>", "\0")):
        chain = ActionChains(browser)
        if key == "\0":
            chain.key_down(Keys.SHIFT).key_up(Keys.SHIFT)
        else:
            chain.send_keys(key)
        chain.perform()


def type_at_once(browser, line):
    """The keys of a key script line in one go, as fast as the browser takes them."""
    ActionChains(browser).send_keys(*script_keys(line)).perform()


def open_page(browser, url):
    # Away first, and a reload, so that a link that differs only in its fragment
    # starts the page afresh.
    browser.get("about:blank")
    browser.get(url)


def recording(browser):
    return browser.execute_script("return GloamPage.recording() || '';")


def page_state(browser):
    return browser.execute_script(
        "return {together: GloamPage.together || null, failed: GloamPage.togetherFailed || null,"
        " mismatches: GloamPage.mismatches || 0, ended: !!GloamPage.ended, moment: GloamPage.moment || null,"
        " notice: document.getElementById('notice').textContent};")


# In the page: the time from the next key-down to the next frame the machine draws.
LATENCY_SCRIPT = """
window.gloamKeyToFrame = 0;
var context = Module.canvas.getContext('2d'), put = context.putImageData, at = 0;
window.addEventListener('keydown', function once() { at = performance.now();
  window.removeEventListener('keydown', once, true); }, true);
context.putImageData = function () {
  put.apply(context, arguments);
  if (at && !window.gloamKeyToFrame) window.gloamKeyToFrame = performance.now() - at;
};
"""


def at_moment(browser, moment, timeout=30.0):
    """Waits until the page's copy rests at `moment` (what its narrator says it waits
    for), caught up with the room."""
    return wait_for(browser, "return !GloamPage.catchingUp && GloamPage.moment === %r;" % moment, timeout)


def quiet_recording(browser, quiet=0.6, timeout=30.0):
    """Waits until the page's recording has not grown for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = recording(browser)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
        time.sleep(0.05)
    return last


def page_canvas_matches(args, checks, browser, png, name, what):
    path = os.path.join(args.out, name + "-page.png")
    data = browser.execute_script("return Module.canvas.toDataURL('image/png');")
    import base64
    open(path, "wb").write(base64.b64decode(data.split(",", 1)[1]))
    pixels = base64.b64decode(browser.execute_script(
        "var pixels = Module.canvas.getContext('2d').getImageData(0, 0, 640, 480).data;"
        "var text = ''; for (var i = 0; i < pixels.length; i += 0x8000)"
        " text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));"
        "return btoa(text);"))
    bad = differing_pixels(pixels, png) if os.path.exists(png) else -1
    checks.check(bad == 0, "%s (%s)" % (what, "%d pixels differ" % bad if bad >= 0 else "no screenshot"))


def page_follows(args, checks, browser):
    relay = Relay(args)
    runs = []
    try:
        host = Run(args, "host", {"args": ["--host", relay.address, "--keys", HOST_KEYS]})
        runs.append(host)
        code = host.room()
        # The page and then a watcher come once the host has played its part, and catch up.
        wait_until(lambda: os.path.exists(host.base + ".rec") and "q<Enter>" in host.read(".rec"), 30)
        open_page(browser, relay.url + "#join=" + code)
        joined = wait_for(browser, "var t = GloamPage.together;"
                          " return t && t.role !== 'joining' && t.role;", 20)
        checks.check(joined == "guest", "the page opened by the room's link is its second player (%s)" % joined)
        took = wait_for(browser, "return GloamPage.catchUpTook;", 30)
        print("     the page caught up with %d lines of the host's in %.0f ms" % (
            host.read(".rec").count("\n"), took or -1))
        trip = round_trip(browser)
        checks.check(trip.startswith("Round trip to the host: ") and trip.endswith(" ms"),
                     "the page guest's room panel shows its round trip to the host: %s" % trip)
        browser.find_element("id", "together-button").click()
        browser.save_screenshot(os.path.join(args.out, "follow-page-trip.png"))
        browser.find_element("id", "together-close").click()
        # The guest first: a host with only watchers waits for nobody.
        watcher = Run(args, "watcher", {"args": ["--watch", code + "@" + relay.address, "--type", "q"]})
        runs.append(watcher)
        # A reload joins again in the same seat, and catches up again.
        at_moment(browser, "menu")
        browser.refresh()
        again = wait_for(browser, "var t = GloamPage.together;"
                         " return t && t.role !== 'joining' && t.role;", 20)
        checks.check(again == "guest", "reloaded, the page is the second player again (%s)" % again)
        # The relay killed and started again: the host opens its room again, the page
        # and the watcher come back to it.
        at_moment(browser, "menu")
        relay.restart()
        back = wait_for(browser, "return GloamPage.roomNews.indexOf('Back in the room.') >= 0;", 30)
        checks.check(bool(back), "the relay killed and started again, the page says it is back in the room")
        again = wait_for(browser, "return GloamPage.roundTrip && performance.now() - GloamPage.roundTrip.at < 1000 &&"
                         " !document.getElementById('together-trip').hidden;", 20)
        checks.check(bool(again), "back in the room, the page measures its round trip again")
        for moment, line in GUEST_WALK:
            if moment and not at_moment(browser, moment):
                raise RuntimeError("the page did not come to the %s before %s: %s" % (
                    moment, line, page_state(browser)))
            if moment == "menu" and line == "c":
                browser.save_screenshot(os.path.join(args.out, "follow-page-caught-up.png"))
                browser.execute_script(LATENCY_SCRIPT)
            type_line(browser, line)
            if moment == "menu" and line == "c":
                # Reported, not held to a limit: the key's way to the host and back to the
                # page's screen, on loopback.
                took = wait_for(browser, "return window.gloamKeyToFrame;", 10)
                print("     the guest's c to the page's next frame: %.1f ms" % took if took else
                      "     no frame after the guest's c")
        # Reported, not held to a limit: on loopback they are the time each copy takes to
        # look at the network.
        print("     the page guest's latest round trips to the host: %s ms" %
              browser.execute_script("return GloamPage.roundTrips.join(', ');"))
        statuses = [host.wait(), watcher.wait()]
        ended = wait_for(browser, "return GloamPage.ended;", 20)
        checks.check(statuses == [0, 0] and ended,
                     "the page's q at the menu ends the host's run, the watcher's and the page's: %s, %s" % (
                         statuses, ended))
        state = page_state(browser)
        checks.check(state["mismatches"] == 0 and "went another way" not in watcher.read(".err"),
                     "nobody went another way than the host (page %d)" % state["mismatches"])
        host_rec = host.read(".rec")
        page_rec = recording(browser)
        checks.check(page_rec == host_rec and page_rec.endswith(" q\n"),
                     "the page's recording is the host's (%d lines)" % page_rec.count("\n"))
        page_canvas_matches(args, checks, browser, host.base + ".png", "follow",
                            "the page guest's last screen is the host's screenshot")
        checks.check(watcher.read(".png") == host.read(".png") and watcher.read(".txt") == host.read(".txt"),
                     "the watcher's last screen and text are the host's")
    finally:
        for run in runs:
            run.kill()
        relay.close()


def page_hosts(args, checks, browser):
    relay = Relay(args)
    runs = []
    try:
        code = open_room(browser, relay)
        link = browser.execute_script("return document.getElementById('together-link').value;")
        said = browser.execute_script("return document.getElementById('speech').textContent;")
        checks.check(bool(code) and link.endswith("#join=" + code.replace("-", "")) and "is open" in said,
                     "Play together opens a room: code %s, link %s" % (code, link))
        browser.save_screenshot(os.path.join(args.out, "host-page-room.png"))
        keys = os.path.join(args.out, "guest.keys")
        with open(keys, "w") as f:
            f.write("n\n<Space>\n<Space>\nc\n@line Ann<Enter>\n@line Bob<Enter>\n@wait <Shift>\nq<Enter>\n"
                    "h\n@wait x\n@wait x\n@wait x\nq\n")
        guest = Run(args, "guest", {"args": ["--join", code + "@" + relay.address, "--keys", keys]})
        runs.append(guest)
        status = guest.wait()
        ended = wait_for(browser, "return GloamPage.ended;", 30)
        checks.check(status == 0 and ended, "the guest's keys play the page's game to its end (%s, %s)" % (
            status, ended))
        news = browser.execute_script("return GloamPage.roomNews;")
        checks.check(news[:1] == ["The second player is in the room."], "the page tells its host who came: %s" % news)
        checks.check("went another way" not in guest.read(".err"), "the guest followed the page's game exactly")
        checks.check(guest.read(".rec") == recording(browser), "the guest's recording is the page's")
        page_canvas_matches(args, checks, browser, guest.base + ".png", "hosted",
                            "the page host's last screen is the guest's screenshot")
    finally:
        for run in runs:
            run.kill()
        relay.close()


def open_room(browser, relay):
    open_page(browser, relay.url)
    wait_for(browser, "return Module.webMachine && Module.webMachine.rest;", 20)
    browser.find_element("id", "together-button").click()
    browser.find_element("id", "together-start").click()
    return wait_for(browser, "return GloamPage.together && GloamPage.together.code;", 20)


def round_trip(browser):
    """The room panel's round trip, once the page has measured one (the first ping
    goes as the page comes into the room; the relay or the host answers it)."""
    shown = wait_for(browser, "var p = document.getElementById('together-trip');"
                     " return !p.hidden && p.textContent;", 15)
    return shown or ""


def seats(browser):
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('#together-seats li')).map(function (li) {"
        " return li.textContent; });")


def page_host_seats(args, checks, browser):
    relay = Relay(args)
    runs = []
    try:
        code = open_room(browser, relay)
        guest = Run(args, "seat-guest", {"args": ["--join", code + "@" + relay.address]})
        runs.append(guest)
        wait_for(browser, "return GloamPage.together.seats && GloamPage.together.seats.playing;", 20)
        watcher = Run(args, "seat-watcher", {"args": ["--watch", code + "@" + relay.address]})
        runs.append(watcher)
        wait_for(browser, "return GloamPage.together.seats.watching === 1;", 20)
        trip = round_trip(browser)
        checks.check(trip.startswith("Round trip to the relay: ") and trip.endswith(" ms"),
                     "the page host's room panel shows its round trip to the relay: %s" % trip)
        browser.save_screenshot(os.path.join(args.out, "host-page-seats.png"))
        # The relay stopped for a while (its connections stay open): no answer comes,
        # and the panel dims the last round trip with its age. Once the relay goes on it
        # answers the first two pings it finds waiting (the rest are past its bound of
        # pings), and the later of them, about three seconds old, is the round trip shown.
        relay.process.send_signal(signal.SIGSTOP)
        try:
            aged = wait_for(browser, "var p = document.getElementById('together-trip');"
                            " return p.classList.contains('aged') && p.textContent;", 12)
            if aged:
                browser.save_screenshot(os.path.join(args.out, "host-page-trip-aged.png"))
        finally:
            relay.process.send_signal(signal.SIGCONT)
        checks.check(bool(aged) and aged.endswith(" s ago)"),
                     "with the relay stopped, the panel dims the last round trip with its age: %s" % aged)
        late = wait_for(browser, "var p = document.getElementById('together-trip');"
                        " return !p.classList.contains('aged') && GloamPage.roundTrip.ms;", 10)
        checks.check(bool(late) and late >= 2000,
                     "the relay going on, a late answer is a round trip as long as it took (%s ms)" % late)
        listed = seats(browser)
        checks.check(listed == ["Seat 1: the second playerSend away", "Seat 2: watchingMake playerSend away"],
                     "the page's host sees who is in the room: %s" % listed)
        browser.find_element("css selector", "#together-seats li[data-seat='2'] button").click()
        promoted = wait_for(browser, "return document.querySelector(\"#together-seats li[data-seat='1']\")"
                            ".textContent.indexOf('watching') >= 0;", 10)
        told = wait_until(lambda: "the host made you the second player" in watcher.read(".err"), 10)
        checks.check(bool(promoted) and told, "Make player makes the watcher the second player, and the guest a "
                     "watcher: %s" % seats(browser))
        browser.find_element("css selector", "#together-seats li[data-seat='1'] button[aria-label^='Send']").click()
        status = guest.wait(30)
        gone = wait_for(browser, "return !document.querySelector(\"#together-seats li[data-seat='1']\");", 10)
        checks.check(status == 5 and bool(gone), "Send away sends the follower away (its run ends with %s)" % status)
    finally:
        for run in runs:
            run.kill()
        relay.close()


# The native visit through the four games (the sound card, keys eaten by sounds, the
# roulette's spin, deaths, a win), whose parts the host, the native guest and the
# page's guest play in turn.
VISIT_KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net_play", "visit.keys")

# What the page types once the host has made it the second player, each line once
# the page's copy has come to the moment named: a game of Vevad Ere Dez with its move
# typed while the turn's sound plays, the help pages typed into with more keys than
# the buffer holds, and q at the menu, which ends the visit.
PLAYER_WALK = [("menu", "c"), ("name", "Ann<Enter>"), ("name", "Bob<Enter>"), ("anykey", "<Shift>"),
               (None, "a1<Enter>"), ("cell", "q<Enter>"),
               ("menu", "r"), ("name", "Ann<Enter>"), ("name", "Bob<Enter>"), ("anykey", "<Shift>"),
               ("roulette", None),
               ("menu", "h"), ("help", "<Space>" + "x" * 18), ("menu", "q")]


# The keys that end the page's spins, one a turn: the first stopped with Space (a
# turn's sound or a death's follows, and then the host waits for the guest), the
# next left with Escape, straight to the menu.
PAGE_SPINS = ("<Space>", "<Esc>")


def page_roulette(browser):
    """The page's turns of the roulette: the bullet in chamber 3 and the spins ended
    by PAGE_SPINS, or a death and the key after it, to the menu. Whatever the host's
    copy drew, the page follows."""
    for spin, key in enumerate(PAGE_SPINS):
        # The first turn's question comes after the key that began the game: the
        # moment before it is a wait for a key too.
        moment = "bullet" if spin == 0 and at_moment(browser, "bullet") else wait_for(
            browser, "return !GloamPage.catchingUp &&"
            " ['bullet', 'anykey'].indexOf(GloamPage.moment) >= 0 && GloamPage.moment;", 30)
        if moment == "anykey":
            type_line(browser, "<Space>")
            return "a death after %d spins" % spin
        if moment != "bullet":
            raise RuntimeError("the page came to no bullet's chamber: %s" % page_state(browser))
        type_line(browser, "3<Enter>")
        if not at_moment(browser, "spin"):
            raise RuntimeError("the page's spin did not come: %s" % page_state(browser))
        type_line(browser, key)
    return "spins ended by %s" % " ".join(PAGE_SPINS)


# Polls the host goes through at the menu before the native guest's first key: time
# for the page and the watcher to come in and catch up, so that they follow the
# guest's game as it is played.
GUEST_DELAY_POLLS = 4000


def unpaced(line):
    """A recording's line without its times (each copy's own clock's)."""
    return re.sub(r"(~|@wait@|@line@)[0-9.]+", lambda m: "@wait" if m.group(1) == "@wait@" else
                  "@line" if m.group(1) == "@line@" else "", line)


def visit_parts(args):
    """The visit recorded headless, cut in three: the host's script (the intro, Vevad
    Ere Dez, the roulette and Zaroz Avova), the native guest's (Ziz Uvez Eviz, its
    first key after a while at the menu) and what is left for the page."""
    canon = os.path.join(args.out, "four-canon.rec")
    subprocess.run([args.gloamwick, "--headless", "--data", args.data, "--keys", VISIT_KEYS, "--type", "@poll q",
                    "--record", canon], check=True, timeout=LIMIT, stdout=subprocess.DEVNULL)
    with open(canon) as f:
        lines = f.read().splitlines()
    cleaver = next(i for i, line in enumerate(lines) if re.match(r"@poll\S* l$", line))
    helps = next(i for i, line in enumerate(lines) if re.match(r"@poll\S* h$", line))
    host = os.path.join(args.out, "four-host.keys")
    with open(host, "w") as f:
        f.write("\n".join(lines[:cleaver]) + "\n")
    steps = [unpaced(line) for line in lines[cleaver:helps] if not line.startswith("@time")]
    steps[0] = steps[0].replace("@poll", "@poll+%d" % GUEST_DELAY_POLLS, 1)
    guest = os.path.join(args.out, "four-guest.keys")
    with open(guest, "w") as f:
        f.write("\n".join(steps) + "\n")
    return host, lines[:cleaver], guest, steps


# The page keeps what each mismatch said, for the check's message.
MISMATCH_WORDS = """
window.gloamMismatches = [];
var told = Module.onMismatch;
Module.onMismatch = function (line, why, again) { window.gloamMismatches.push(line + ': ' + why);
  told(line, why, again); };
"""


def four_games(args, checks, browser):
    """A host, a native guest, a page and a native watcher in one room, through the
    four games: the host's script plays three of them, the native guest plays the
    fourth, the host hands the second player's seat to the page (promote), and the
    page plays on to the end. Everyone's outputs are the host's."""
    host_keys, host_lines, guest_keys, guest_steps = visit_parts(args)
    relay = Relay(args)
    runs = []
    try:
        host = Run(args, "four-host", {"args": ["--host", relay.address, "--keys", host_keys], "trace": True,
                                       "orders": True})
        runs.append(host)
        code = host.room()
        heard = lambda name, words, timeout=30: wait_until(
            lambda: words in open(os.path.join(args.out, name + ".err")).read(), timeout)
        # The host plays its script, then waits at the menu for its guest.
        played = wait_until(lambda: os.path.exists(host.base + ".rec") and
                            host.read(".rec").count("\n") >= len(host_lines), 30)
        checks.check(played, "the host played its part of the visit (%d lines)" % len(host_lines))
        # The guest first: a host with only watchers waits for nobody.
        guest = Run(args, "four-guest", {"args": ["--join", code + "@" + relay.address, "--keys", guest_keys],
                                         "trace": True})
        runs.append(guest)
        checks.check(heard("four-host", "seat 1: guest"), "the native guest took the second player's seat")
        open_page(browser, relay.url + "#join=" + code)
        role = wait_for(browser, "var t = GloamPage.together; return t && t.role !== 'joining' && t.role;", 20)
        browser.execute_script(MISMATCH_WORDS)
        checks.check(role == "watcher" and heard("four-host", "seat 2: watcher"),
                     "the page, opened by the room's link, watches (%s)" % role)
        keys_line = "return getComputedStyle(document.getElementById('keys')).display !== 'none';"
        checks.check(not browser.execute_script(keys_line), "a watcher's page shows no keys line")
        watcher = Run(args, "four-watcher", {"args": ["--watch", code + "@" + relay.address, "--type", "q"],
                                             "trace": True})
        runs.append(watcher)
        checks.check(heard("four-host", "seat 3: watcher"), "the native watcher is in the room")
        # The page follows the guest's game as it is played, not in its catching up.
        took = wait_for(browser, "return GloamPage.catchUpTook;", 30)
        early = host.read(".rec").count("\n") == len(host_lines)
        checks.check(bool(took) and early, "the page caught up (in %.0f ms) before the native guest's first key" % (
            took or -1))
        # The native guest's game, typed by its script as its copy comes to each input
        # point, ends at the menu.
        # Its second cut is typed while the sound of the first plays: where the host
        # takes it (a poll of that sound, or the wait after it, with the Space) is the
        # host's to say.
        def guest_done():
            lines = host.read(".rec").splitlines()[len(host_lines):]
            return any(re.match(r"@poll\S* l$", line) for line in lines) and re.match(r"@wait\S* \S*<Space>$",
                                                                                      lines[-1])
        done = wait_until(guest_done, 60)
        checks.check(done, "the native guest played Ziz Uvez Eviz to its end")
        if not done:
            raise RuntimeError("the native guest's game did not end: %s" % host.read(".rec").splitlines()[-3:])
        # The page's copy has taken every line the host wrote (the host waits at the
        # menu, writing none), so its moment is the menu after the game, not before it.
        caught = wait_until(lambda: recording(browser) == host.read(".rec"), 30)
        if not (caught and at_moment(browser, "menu")):
            raise RuntimeError("the page did not follow the guest's game to the menu: %s" % page_state(browser))
        # The page's screen at the menu, where the host waits: the screen a headless run
        # of the recording so far rests on.
        menu_pixels = base64.b64decode(canvas_pixels(browser))
        menu_keys = os.path.join(args.out, "four-menu.keys")
        with open(menu_keys, "w") as f:
            f.write(recording(browser))
        host.order("promote 2")
        promoted = wait_for(browser, "return GloamPage.together.role === 'guest';", 20)
        checks.check(bool(promoted) and heard("four-guest", "the host made you a watcher"),
                     "promote 2 makes the page the second player and the native guest a watcher")
        titled = wait_for(browser, "return /, playing$/.test(document.title) && document.title;", 10)
        checks.check(bool(titled) and browser.execute_script(keys_line),
                     "the page's title follows it to the player's seat (%s), and its keys line is back" % titled)
        for moment, line in PLAYER_WALK:
            if moment == "roulette":
                print("     the page's roulette: %s" % page_roulette(browser))
                continue
            if moment and not at_moment(browser, moment):
                raise RuntimeError("the page did not come to the %s before %s: %s" % (
                    moment, line, page_state(browser)))
            (type_at_once if moment == "help" else type_line)(browser, line)
        statuses = [host.wait(), guest.wait(), watcher.wait()]
        ended = wait_for(browser, "return GloamPage.ended;", 20)
        checks.check(statuses == [0, 0, 0] and ended,
                     "the page's q ends the host's run, and every follower's with its status: %s, page %s" % (
                         statuses, ended))
        why = browser.execute_script("return document.getElementById('why').textContent;")
        checks.check(why == "You left it through the menu. Thank you for playing.",
                     "the page whose q ended the visit says its player left it: %s" % why)
        # A watcher who comes after the end sees the whole visit, seats handed over and all.
        late = Run(args, "four-late", {"args": ["--watch", code + "@" + relay.address], "trace": True})
        runs.append(late)
        checks.check(late.wait() == 0, "a watcher who comes after the end ends with the host's status")
        checks.check("the visit was over before this copy came" in late.read(".err"),
                     "the late watcher says the visit was over: %s" % late.read(".err").strip())
        host_rec = host.read(".rec")
        checks.check(host_rec.count("\n") > len(host_lines) + len(guest_steps) and host_rec.endswith(" q\n"),
                     "the host's recording holds the guest's game and the page's keys")
        for run in (guest, watcher, late):
            for ext, what in ((".rec", "recording"), (".jsonl", "trace"), (".txt", "text dump"),
                              (".png", "last screen")):
                checks.check(run.read(ext) == host.read(ext), "the %s's %s is the host's" % (run.name, what))
            err = run.read(".err")
            checks.check("went another way" not in err, "the %s never went another way: %s" % (
                run.name, err.strip()[-300:]))
        state = page_state(browser)
        why = browser.execute_script("return window.gloamMismatches || [];")
        checks.check(state["mismatches"] == 0, "the page never went another way (%d: %s)" % (
            state["mismatches"], why))
        page_rec = recording(browser)
        checks.check(page_rec == host_rec, "the page's recording is the host's (%d lines)" % page_rec.count("\n"))
        page_canvas_matches(args, checks, browser, host.base + ".png", "four",
                            "the page's last screen is the host's screenshot")
        menu_png = os.path.join(args.out, "four-menu.png")
        subprocess.run([args.gloamwick, "--headless", "--data", args.data, "--keys", menu_keys, "--screenshot",
                        menu_png], timeout=LIMIT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bad = differing_pixels(menu_pixels, menu_png) if os.path.exists(menu_png) else -1
        checks.check(bad == 0, "the page's menu after the native guest's game is the host's (%s)" % (
            "%d pixels differ" % bad if bad >= 0 else "no screenshot"))
        # A page that joins once the visit is over plays it through and says so.
        open_page(browser, relay.url + "#join=" + code)
        ended = wait_for(browser, "return GloamPage.ended;", 60)
        why = browser.execute_script("return document.getElementById('why').textContent;")
        checks.check(bool(ended) and "was over before you came" in why and recording(browser) == host_rec,
                     "a page that joins after the end plays the visit through and says it was over: %s" % why)
    finally:
        for run in runs:
            run.kill()
        relay.close()


def canvas_pixels(browser):
    return browser.execute_script(
        "var pixels = Module.canvas.getContext('2d').getImageData(0, 0, 640, 480).data;"
        "var text = ''; for (var i = 0; i < pixels.length; i += 0x8000)"
        " text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));"
        "return btoa(text);")


def page_with_page(args, checks, browser):
    """Two pages, both on the real clock: the one that opened the room hosts, the one
    opened by its link plays the second player. The two players play a game of Vevad
    Ere Dez to its win, each typing their own moves on their own page, and the host's
    player quits at the menu."""
    relay = Relay(args)
    profile = tempfile.mkdtemp(prefix="gloamwick-chromium-")
    other = start_browser(profile)
    try:
        code = open_room(browser, relay)
        link = browser.execute_script("return document.getElementById('together-link').value;")
        open_page(other, link)
        joined = wait_for(other, "var t = GloamPage.together; return t && t.role !== 'joining' && t.role;", 20)
        for line, moment in (("n", "anykey"), ("<Space>", "anykey"), ("<Space>", "menu"), ("c", "name")):
            type_line(other, line)
            at_moment(browser, moment, 10)
            at_moment(other, moment, 10)
        both = [browser.execute_script("return GloamPage.moment;"), other.execute_script("return GloamPage.moment;")]
        same = quiet_recording(browser) == quiet_recording(other)
        checks.check(joined == "guest" and both == ["name", "name"] and same,
                     "a page's guest plays a page host's game: both at %s, the same recording: %s" % (both, same))
        # Each line once the host's page has taken the one before it and both pages
        # rest at the moment named; the guest's moves and the host's player's by turns,
        # the guest's column a winning.
        pages = {"guest": other, "host": browser}
        game = [("guest", "Ann<Enter>", "name"), ("host", "Bob<Enter>", "anykey"), ("guest", "<Shift>", "cell"),
                ("guest", "a1<Enter>", "cell"), ("host", "b1<Enter>", "cell"), ("guest", "a2<Enter>", "cell"),
                ("host", "b2<Enter>", "cell"), ("guest", "a3<Enter>", "anykey"), ("guest", "<Space>", "menu"),
                ("host", "q", None)]
        for who, line, moment in game:
            before = quiet_recording(browser)
            type_line(pages[who], line)
            grew = wait_until(lambda: recording(browser).count("\n") > before.count("\n") and
                              re.search(r" (<Enter>|<Shift>|<Space>|q)$", recording(browser).rstrip("\n")), 10)
            if moment and not (grew and at_moment(browser, moment, 10) and at_moment(other, moment, 10)):
                raise RuntimeError("after the %s's %s the pages are not at the %s: %s, %s" % (
                    who, line, moment, page_state(browser), page_state(other)))
            if line == "a3<Enter>":
                other.save_screenshot(os.path.join(args.out, "page-with-page-won.png"))
        ended = [wait_for(page, "return GloamPage.ended;", 20) for page in (browser, other)]
        states = [page_state(page) for page in (browser, other)]
        host_rec, guest_rec = recording(browser), recording(other)
        checks.check(all(ended) and host_rec == guest_rec and host_rec.endswith(" q\n"),
                     "the two pages play the game to the host's q, with the same recording: %s, %s" % (
                         ended, host_rec == guest_rec))
        checks.check(canvas_pixels(browser) == canvas_pixels(other), "the guest page's last screen is the host page's")
        words = [page.execute_script("return document.getElementById('why').textContent;") for page in (browser, other)]
        checks.check(words == ["You left it through the menu. Thank you for playing.",
                               "The host left it through the menu. Thank you for playing."],
                     "the host's page says its player left, the guest's that the host left: %s" % words)
        checks.check(all(state["mismatches"] == 0 for state in states),
                     "neither page went another way (%s)" % [state["mismatches"] for state in states])
    finally:
        other.quit()
        shutil.rmtree(profile, ignore_errors=True)
        relay.close()


def refusals(args, checks, browser):
    # A page served by no relay: Play together says so, and the game plays on alone.
    server = serve(args.page)
    try:
        open_page(browser, "http://127.0.0.1:%d/index.html" % server.server_address[1])
        wait_for(browser, "return Module.webMachine && Module.webMachine.rest;", 20)
        browser.find_element("id", "together-button").click()
        browser.find_element("id", "together-start").click()
        failed = wait_for(browser, "return GloamPage.togetherFailed;", 20)
        rest = wait_for(browser, "return Module.webMachine.rest;", 20)
        checks.check(bool(failed) and "cannot reach the relay" in failed and rest and rest["kind"] == "poll",
                     "no relay: %s" % failed)
    finally:
        server.shutdown()

    relay = Relay(args)
    runs = []
    try:
        # Data of another version: one picture changed.
        data = tempfile.mkdtemp(prefix="gloamwick-data-")
        for name in os.listdir(args.data):
            if os.path.isfile(os.path.join(args.data, name)):
                shutil.copy(os.path.join(args.data, name), data)
        with open(os.path.join(data, "menu.gf1"), "ab") as f:
            f.write(b"\0")
        other = Run(args, "other", {"args": ["--host", relay.address], "data": data})
        runs.append(other)
        cases = [("HHHHKKKKLLLL", "no room HHHH-KKKK-LLLL"), ("HKL", "names no room"),
                 (other.room(), "cannot play together")]
        for code, words in cases:
            open_page(browser, relay.url + "#join=" + code)
            failed = wait_for(browser, "return GloamPage.togetherFailed;", 20)
            rest = wait_for(browser, "return Module.webMachine && Module.webMachine.rest;", 20)
            notice = browser.execute_script("return document.getElementById('notice').textContent;")
            checks.check(bool(failed) and words in notice and rest and rest["kind"] == "poll",
                         "#join=%s: the page says so and the game plays alone: %s" % (code, notice))
        shutil.rmtree(data, ignore_errors=True)
    finally:
        for run in runs:
            run.kill()
        relay.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--gloamwick", required=True)
    parser.add_argument("--relay", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out or os.path.join(args.page, "..", "together-test"))
    os.makedirs(args.out, exist_ok=True)

    checks = Checks()
    only = os.environ.get("TOGETHER_TEST_ONLY")
    for visit in (page_follows, four_games, page_hosts, page_host_seats, page_with_page, refusals):
        if only and visit.__name__ not in only.split(","):
            continue
        profile = tempfile.mkdtemp(prefix="gloamwick-chromium-")
        browser = start_browser(profile)
        try:
            visit(args, checks, browser)
        except Exception as failure:  # a visit that cannot go on is one failed check
            checks.check(False, "%s: %s" % (visit.__name__, failure))
            traceback.print_exc()
        finally:
            browser.quit()
            shutil.rmtree(profile, ignore_errors=True)
    print("together: %d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
