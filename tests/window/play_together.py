#!/usr/bin/env python3
"""Playing together with the window, on 127.0.0.1 under a virtual X server of its own.

    play_together.py GLOAMWICK RELAY SOURCE_DIR WORK_DIR {host,follow}

host    a window host on its own relay, a headless guest typing the crypt game and the
        roulette up to its spin from its key script, and a headless watcher: the room
        code is in the host's title, and the followers' traces (times aside),
        recordings, last screens and text dumps equal the host's
burst   a window host whose headless guest types more keys at once than the buffer holds,
        at a help page: they fill the host's buffer together, and the host's recording
        of the help pages and the menu after them is the one the same keys make at one
        keyboard (headless); the followers equal the host
typed   a window host's own player types several keys at once into the intro, and a
        headless watcher follows it without going another way
follow  a headless host plays two games and the roulette from its script on a relay; a window guest
        (its title says the room and "playing") catches up, and the q typed into its
        window with xdotool reaches the host and ends the visit there; a window
        watcher's title says "watching" and the key typed into it is dropped; the
        titles follow the host's promote from one to the other and back; all end
        with the host's status and the host's outputs; a window watcher on another
        machine (no sound card) goes another way, replays, and gives up with status 1
panel   a window host's room panel: F2 opens it over the picture, a headless guest and
        a headless watcher come in, the host's player makes the watcher the player and
        sends the guest away with the panel's keys, F3 puts CODE@RELAY on the clipboard;
        none of the panel's keys reaches the game, a key after it closes does, and the
        screenshot, text dump, recording and trace equal the new player's, taken while
        the panel is on show

Every process runs under a time limit and every wait is bounded. Exits 77 when a tool
is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

GLOAMWICK, RELAY, SOURCE, WORK, CASE = sys.argv[1:6]
DATA = os.path.join(SOURCE, "assets")
VISIT = os.path.join(SOURCE, "tests", "net_play", "visit.keys")
LIMIT = 120

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class Display:
    """Xvfb on a display number of its own choosing."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0",
                                        "1024x768x24", "-nolisten", "tcp"], pass_fds=[write_end],
                                       stderr=subprocess.DEVNULL)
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
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), SDL_AUDIODRIVER="dummy",
                        HOME=os.path.join(WORK, "home"), XDG_CONFIG_HOME=os.path.join(WORK, "config"))
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20).stdout

    def new_window(self, timeout=20):
        """The program's window that has come since the last call, once it is mapped."""
        self.known = getattr(self, "known", set())
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = set(self.x("xdotool", "search", "--onlyvisible", "--class", "gloamwick").split()) - self.known
            if ids:
                self.known |= ids
                return ids.pop()
            time.sleep(0.05)
        raise SystemExit("no new window")

    def title_becomes(self, window, pattern, timeout=20):
        deadline = time.time() + timeout
        title = ""
        while time.time() < deadline:
            title = self.x("xdotool", "getwindowname", window).strip()
            if re.search(pattern, title):
                return title
            time.sleep(0.05)
        check(False, "the title %r shows %r" % (title, pattern))
        return title

    def stop(self):
        self.server.terminate()
        self.server.wait()


def outputs(name):
    base = os.path.join(WORK, name)
    return ["--record", base + ".rec", "--trace", base + ".jsonl", "--dump-text", base + ".txt",
            "--screenshot", base + ".png"]


def game(name, args, env=None, window=False, stdin=None):
    err = open(os.path.join(WORK, name + ".err"), "w")
    out = open(os.path.join(WORK, name + ".out"), "w")
    mode = [] if window else ["--headless"]
    return subprocess.Popen([GLOAMWICK] + mode + ["--data", DATA] + args + outputs(name), stdout=out, stderr=err,
                            text=True, env=env, stdin=stdin)


def room_code(name, timeout=20):
    path = os.path.join(WORK, name + ".out")
    deadline = time.time() + timeout
    while time.time() < deadline:
        m = re.search(r"^room: ([A-Z]{4}-[A-Z]{4}-[A-Z]{4})$", read(path), re.M)
        if m:
            return m.group(1)
        time.sleep(0.02)
    raise SystemExit("the host printed no room")


def relay_of(name, timeout=20):
    """The relay the host's stderr names in its --join line."""
    path = os.path.join(WORK, name + ".err")
    deadline = time.time() + timeout
    while time.time() < deadline:
        m = re.search(r"--join [A-Z-]+@(\S+)", read(path))
        if m:
            return m.group(1)
        time.sleep(0.02)
    raise SystemExit("the host named no relay")


def window_host(display):
    """A host in a window on a relay inside it: (process, room code, relay, window), once
    the window's title shows the room."""
    host = game("host", ["--host", "--listen", "127.0.0.1:0"], env=display.env, window=True)
    code = room_code("host")
    relay = relay_of("host")
    window = display.new_window()
    display.title_becomes(window, re.escape("room " + code) + "$")
    return host, code, relay, window


def wait(process, name):
    try:
        return process.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        check(False, name + " did not end in time")
        return None


def events(name):
    """The trace's events without their times (a window runs on the real clock)."""
    out = []
    for line in read(os.path.join(WORK, name + ".jsonl")).splitlines():
        event = json.loads(line)
        event.pop("t", None)
        out.append(event)
    return out


def same_as_host(name, host="host"):
    for ext, mode in ((".rec", "r"), (".txt", "r"), (".png", "rb")):
        mine = read(os.path.join(WORK, host + ext), mode)
        theirs = read(os.path.join(WORK, name + ext), mode)
        check(len(mine) > 0 and mine == theirs, "%s%s equals the host's" % (name, ext))
    check(events(name) == events(host), name + "'s trace equals the host's, times aside")
    err = read(os.path.join(WORK, name + ".err"))
    check("went another way" not in err, name + " had no mismatch: " + err.strip())


def WithoutTimes(line):
    """A recording's line without its pace mark and a wait's or line entry's time."""
    return re.sub(r"^(@(?:wait|line))@[0-9.]+", r"\1", re.sub(r"^(@\S*?)~[0-9.]+", r"\1", line))


def visit_part(games):
    """The visit's key script up to (not into) the menu's `games`-th game after the
    first, ended with q at the menu."""
    lines, seen = [], 0
    for line in read(VISIT).splitlines():
        if line.startswith("@poll ") and len(line) == 7 and line[-1] in "crglhb":
            seen += 1
            if seen > games:
                break
        if not line.startswith("#"):
            lines.append(line)
    return lines + ["@poll q"]


def host_in_window(display):
    """A window host; the guest's script plays the crypt game, then the roulette up to
    its spin, which the guest stops. The spin runs on the host's clock, the real one,
    and every follower's copy on its own (a headless copy's moves a millisecond a poll):
    they follow it poll by poll all the same, as they read the host's clock. What comes
    after the spin hangs on where the real clock stood, so the host's window is closed
    there and everyone ends with its status."""
    script = os.path.join(WORK, "guest.keys")
    lines = visit_part(10)
    spin = next(i for i, line in enumerate(lines) if line.startswith("@poll+") and line.endswith(" <Space>"))
    with open(script, "w") as f:
        f.write("\n".join(lines[:spin + 1]) + "\n")
    host, code, relay, _ = window_host(display)
    watcher = game("watcher", ["--watch", code + "@" + relay])
    guest = game("guest", ["--join", code + "@" + relay, "--keys", script])
    # The spin stopped once the host's recording holds the Space and the reading after it.
    played = os.path.join(WORK, "host.rec")
    deadline = time.time() + LIMIT
    while time.time() < deadline and host.poll() is None:
        recorded = read(played).splitlines() if os.path.exists(played) else []
        if len(recorded) >= 2 and recorded[-2].endswith(" <Space>") and recorded[-1].startswith("@time"):
            break
        time.sleep(0.05)
    time.sleep(1)
    # SIGTERM is the window closed (status 0).
    host.terminate()
    statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"), (watcher, "watcher"))]
    check(statuses == [0, 0, 0], "all end with the host's status 0: %s" % statuses)
    check(any(line.startswith("@poll+") and line.endswith(" <Space>") for line in read(played).splitlines()),
          "the host's recording holds the spin's stop")
    for name in ("guest", "watcher"):
        same_as_host(name)


def burst_in_window(display):
    """19 keys from the guest at once into the first help page of a window host: 15 fill
    the buffer, the rest turn the two pages after it (the full buffer loses them) and
    go in as the menu takes the 15, as a headless run types a step of 19 keys at one
    keyboard. Typed one at each input point instead, the buffer would never fill and
    nothing would be lost."""
    intro = []
    for line in read(VISIT).splitlines():
        if line.startswith("@poll "):
            break
        if not line.startswith("#"):
            intro.append(line)
    steps = intro + ["@poll h", "@wait <Space>" + "x" * 18, "@poll q"]
    script = os.path.join(WORK, "guest.keys")
    with open(script, "w") as f:
        f.write("\n".join(steps) + "\n")
    alone = os.path.join(WORK, "alone.rec")
    subprocess.run([GLOAMWICK, "--headless", "--data", DATA, "--keys", script, "--record", alone], check=True,
                   timeout=LIMIT, stdout=subprocess.DEVNULL)
    host, code, relay, _ = window_host(display)
    watcher = game("watcher", ["--watch", code + "@" + relay])
    guest = game("guest", ["--join", code + "@" + relay, "--keys", script])
    statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"), (watcher, "watcher"))]
    check(statuses == [0, 0, 0], "all end with the host's status 0: %s" % statuses)

    def from_help(name):
        """The recording from the help on, without its times and counts of polls, which
        follow each run's own clock."""
        lines = read(os.path.join(WORK, name + ".rec")).splitlines()
        start = max(i for i, line in enumerate(lines) if re.match(r"@poll\S* h$", line))
        return [re.sub(r"^@poll\+\d+", "@poll", WithoutTimes(line)) for line in lines[start:]
                if not line.startswith("@time")]

    def one_key_a_poll(lines):
        """A headless recording writes keys typed together at a poll as one step; the
        window, as one step for each key the program takes."""
        out = []
        for line in lines:
            m = re.match(r"@poll (.*)$", line)
            if not m:
                out.append(line)
                continue
            held = ""
            for key in re.findall(r"<[^>]+>|.", m.group(1)):
                held += key
                if key not in ("<Shift>", "<Ctrl>", "<Alt>"):
                    out.append("@poll " + held)
                    held = ""
        return out

    hosted, alone_ = from_help("host"), one_key_a_poll(from_help("alone"))
    check(hosted == alone_, "the host recorded the burst as one keyboard did:\n%s\nnot\n%s" %
          ("\n".join(hosted), "\n".join(alone_)))
    keys = [e for e in events("host") if e.get("ev") == "keys" and e.get("at") == "wait"]
    check(any(len(e.get("keys", [])) == 15 for e in keys), "the host's trace types 15 keys into the page: %s" % keys)
    for name in ("guest", "watcher"):
        same_as_host(name)


def follow_in_window(display):
    """A headless host plays from its script, then waits at the menu for the guest."""
    canon = os.path.join(WORK, "canon.rec")
    part = visit_part(3)
    subprocess.run([GLOAMWICK, "--headless", "--data", DATA, "--record", canon] +
                   [arg for line in part for arg in ("--type", line)], check=True, timeout=LIMIT,
                   stdout=subprocess.DEVNULL)
    lines = read(canon).splitlines()
    check(lines[-1].endswith(" q"), "the visit ends with q at the menu")
    script = os.path.join(WORK, "host.keys")
    with open(script, "w") as f:
        f.write("\n".join(lines[:-1]) + "\n")
    relay = subprocess.Popen([RELAY, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    try:
        m = re.search(r"listening on (127\.0\.0\.1:\d+)", relay.stdout.readline())
        here = m.group(1)
        host = game("host", ["--keys", script, "--host", here], stdin=subprocess.PIPE)
        code = room_code("host")
        # The host has typed its script once its recording holds as many lines.
        deadline = time.time() + 60
        played = os.path.join(WORK, "host.rec")
        while time.time() < deadline and not (os.path.exists(played) and
                                               len(read(played).splitlines()) >= len(lines) - 1):
            time.sleep(0.02)
        watcher = game("watcher", ["--watch", code + "@" + here], env=display.env, window=True)
        watcher_window = display.new_window()
        display.title_becomes(watcher_window, re.escape("room " + code) + ", watching$")
        guest = game("guest", ["--join", code + "@" + here], env=display.env, window=True)
        guest_window = display.new_window()
        display.title_becomes(guest_window, re.escape("room " + code) + ", playing$")
        # The titles follow the host's orders: the watcher (seat 1) made the player and
        # the guest a watcher, then back.
        for seat, playing, watching in ((1, watcher_window, guest_window), (2, guest_window, watcher_window)):
            host.stdin.write("promote %d\n" % seat)
            host.stdin.flush()
            display.title_becomes(playing, re.escape("room " + code) + ", playing$")
            display.title_becomes(watching, re.escape("room " + code) + ", watching$")
        # A watcher whose machine differs (no sound card) goes another way: it says so,
        # plays the stream again from the start in the same window, and gives up after three.
        odd = game("odd", ["--no-sound-card", "--watch", code + "@" + here], env=display.env, window=True)
        check(wait(odd, "odd") == 1, "a copy that keeps going another way gives up with status 1")
        said = read(os.path.join(WORK, "odd.err"))
        check(said.count("went another way than the host's") == 3 and "gave up following after 3 replays" in said,
              "the copy that went another way said so: " + said)
        # Each replay from the start is the same run again (its clock starts where the host's did).
        places = re.findall(r"went another way than the host's at line (\d+)", said)
        check(len(set(places)) == 1, "each replay goes another way at the same line: %s" % places)
        # A watcher's q goes nowhere; the guest's, once its copy is at the menu, ends the visit.
        display.x("xdotool", "key", "--window", watcher_window, "q")
        time.sleep(0.5)
        check(host.poll() is None, "a watcher's key does not reach the host")
        deadline = time.time() + 60
        while time.time() < deadline and host.poll() is None:
            display.x("xdotool", "key", "--window", guest_window, "q")
            time.sleep(0.5)
        statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"), (watcher, "watcher"))]
        check(statuses == [0, 0, 0], "all end with the host's status 0: %s" % statuses)
        for name in ("guest", "watcher"):
            same_as_host(name)
    finally:
        relay.terminate()
        relay.wait()


def typed_at_once(display):
    """A window host's own player types keys in a rush: during the intro's sounds and its
    waits several keys are in the buffer at once, which the program takes one poll at a
    time. A headless watcher follows without going another way."""
    host, code, relay, window = window_host(display)
    watcher = game("watcher", ["--watch", code + "@" + relay])
    time.sleep(1)
    display.x("xdotool", "key", "--window", window, "--delay", "2", "y", "Escape", "Escape", "Escape", "Escape")
    time.sleep(3)
    display.x("xdotool", "key", "--window", window, "--delay", "3", "c", "A", "n", "n", "Return")
    time.sleep(2)
    host.terminate()  # the window closed: status 0
    statuses = [wait(p, n) for p, n in ((host, "host"), (watcher, "watcher"))]
    check(statuses == [0, 0], "both end with the host's status 0: %s" % statuses)
    for ext, mode in ((".rec", "r"), (".txt", "r"), (".png", "rb")):
        mine, theirs = read(os.path.join(WORK, "host" + ext), mode), read(os.path.join(WORK, "watcher" + ext), mode)
        check(len(mine) > 0 and mine == theirs, "watcher%s equals the host's" % ext)
    # The window's own keys are not `keys` events of its trace; the stream's steps are.
    def untyped(name):
        return [e for e in events(name) if e.get("ev") != "keys"]
    check(untyped("watcher") == untyped("host"), "the watcher's trace equals the host's, times and typing aside")
    err = read(os.path.join(WORK, "watcher.err"))
    check("went another way" not in err, "the watcher had no mismatch: " + err.strip())
    check(read(os.path.join(WORK, "host.rec")).count("<Esc>") == 4, "the host's recording holds the four Escapes")


def card_in_windows(display):
    """A window host and a window guest through the sound card's intro: the host's player
    answers y and goes through the intro with Space, then leaves at the menu with q.
    Each copy reads the host's clock, pinned to the millionth of a tick at each reading
    after a step, on its own real clock, which runs on between the pin and the reading:
    the guest keeps step to the end all the same."""
    host, code, relay, window = window_host(display)
    guest = game("guest", ["--join", code + "@" + relay], env=display.env, window=True)
    display.title_becomes(display.new_window(), re.escape("room " + code) + ", playing$")
    display.x("xdotool", "key", "--window", window, "y")
    for _ in range(6):
        time.sleep(1.5)
        display.x("xdotool", "key", "--window", window, "space")
    # A key typed while a sound plays is eaten: q again until the menu takes it.
    deadline = time.time() + 60
    while time.time() < deadline and host.poll() is None:
        display.x("xdotool", "key", "--window", window, "q")
        time.sleep(1)
    statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"))]
    check(statuses == [0, 0], "both end with the host's status 0: %s" % statuses)
    recorded = read(os.path.join(WORK, "host.rec"))
    check("@time" in recorded and " y" in recorded, "the host's recording holds the answer and pinned readings")
    for ext, mode in ((".rec", "r"), (".txt", "r"), (".png", "rb")):
        mine, theirs = read(os.path.join(WORK, "host" + ext), mode), read(os.path.join(WORK, "guest" + ext), mode)
        check(len(mine) > 0 and mine == theirs, "guest%s equals the host's" % ext)
    # The host's player's keys are no `keys` events of its trace; the stream's steps are the guest's.
    def untyped(name):
        return [e for e in events(name) if e.get("ev") != "keys"]
    check(untyped("guest") == untyped("host"), "the guest's trace equals the host's, times and typing aside")
    err = read(os.path.join(WORK, "guest.err"))
    check("went another way" not in err, "the guest had no mismatch: " + err.strip())


def said(name, pattern, timeout=20):
    """Waits for a line matching `pattern` on the named run's standard error."""
    path = os.path.join(WORK, name + ".err")
    deadline = time.time() + timeout
    while time.time() < deadline:
        if re.search(pattern, read(path), re.M):
            return True
        time.sleep(0.05)
    check(False, "%s said %r: %s" % (name, pattern, read(path).strip()))
    return False


def panel_colour(display, colour="rgb(255,224,96)"):
    """How much of the display (0 to 1) shows the panel's code in its colour; the last
    capture is left in display.png."""
    shot = os.path.join(WORK, "display.png")
    display.x("import", "-window", "root", shot)
    return float(subprocess.run(["convert", shot, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque",
                                 colour, "-format", "%[fx:mean]", "info:"], capture_output=True, text=True,
                                timeout=20).stdout or 0)


def panel_shows(display, on, timeout=10):
    """Waits until the panel is on show (or, `on` false, gone); whether it came to that."""
    deadline = time.time() + timeout
    while True:
        if (panel_colour(display) > 0.005) == on:
            return True
        if time.time() >= deadline:
            return False
        time.sleep(0.2)


def panel_in_window(display):
    """The host's player runs the room from the window's panel, and the game never sees it."""
    host, code, relay, window = window_host(display)
    guest = game("guest", ["--join", code + "@" + relay])
    said("host", r"^gloamwick: seat 1: guest$")
    watcher = game("watcher", ["--watch", code + "@" + relay])
    said("host", r"^gloamwick: seat 2: watcher$")
    # Shown by itself when the room opens, then gone without a key.
    check(panel_shows(display, True), "the panel shows the code when the room opens")
    check(panel_shows(display, False, 30) and panel_colour(display) == 0,
          "the panel shown at the opening goes by itself")
    # Opened, it takes the keys: seat 2 (the watcher) made the player, then seat 1 (the
    # guest before, a watcher now) sent away.
    display.x("xdotool", "key", "--window", window, "F2")
    check(panel_shows(display, True), "F2 opens the panel")
    display.x("xdotool", "key", "--window", window, "--delay", "50", "2", "p")
    said("host", r"^gloamwick: seat 2: guest$")
    said("host", r"^gloamwick: seat 1: watcher$")
    said("watcher", r"the host made you the second player")
    display.x("xdotool", "key", "--window", window, "--delay", "50", "Up", "k")
    said("host", r"^gloamwick: seat 1: gone$")
    check(wait(guest, "guest") == 5, "the follower sent away ends with status 5")
    check("the host sent you away" in read(os.path.join(WORK, "guest.err")), "the guest is told it was sent away")
    # F3: CODE@RELAY on the clipboard, read back from the window that holds it.
    display.x("xdotool", "key", "--window", window, "F3")
    deadline = time.time() + 10
    copied = ""
    while time.time() < deadline and copied != code + "@" + relay:
        time.sleep(0.2)
        copied = display.x("xclip", "-o", "-selection", "clipboard").strip()
    check(copied == code + "@" + relay, "F3 copies %r, not %r" % (code + "@" + relay, copied))
    # Closed, the keys are the game's again: the answer to its first question.
    display.x("xdotool", "key", "--window", window, "Escape")
    time.sleep(0.5)
    display.x("xdotool", "key", "--window", window, "y")
    played = os.path.join(WORK, "host.rec")
    deadline = time.time() + 20
    while time.time() < deadline and " y" not in read(played):
        time.sleep(0.05)
    # Open again while the run ends: the end's screenshot is taken with the panel on show.
    time.sleep(1)
    display.x("xdotool", "key", "--window", window, "F2")
    check(panel_shows(display, True), "the panel is on show at the end")
    host.terminate()  # the window closed: status 0
    statuses = [wait(p, n) for p, n in ((host, "host"), (watcher, "watcher"))]
    check(statuses == [0, 0], "host and new player end with the host's status 0: %s" % statuses)
    steps = [line for line in read(played).splitlines() if not line.startswith(("#", "@time", "@clock"))]
    typed = [line for line in steps if re.match(r"@(poll|wait|line)\S*\s", line)]
    check(len(typed) == 1 and typed[0].endswith(" y"),
          "the host's recording holds the y and no key of the panel's: %s" % typed)
    for ext, mode in ((".rec", "r"), (".txt", "r"), (".png", "rb")):
        mine, theirs = read(os.path.join(WORK, "host" + ext), mode), read(os.path.join(WORK, "watcher" + ext), mode)
        check(len(mine) > 0 and mine == theirs, "watcher%s equals the host's" % ext)

    def untyped(name):
        return [e for e in events(name) if e.get("ev") != "keys"]
    check(untyped("watcher") == untyped("host"), "the new player's trace equals the host's, times and typing aside")


def main():
    tools = ("Xvfb", "xdotool", "xclip", "import", "convert") if CASE == "panel" else ("Xvfb", "xdotool")
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: needs", tool)
            return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    display = Display()
    try:
        {"host": host_in_window, "burst": burst_in_window, "follow": follow_in_window,
         "typed": typed_at_once, "card": card_in_windows, "panel": panel_in_window}[CASE](display)
    finally:
        display.stop()
    if failures:
        print("%d failure(s); the runs are in %s" % (len(failures), WORK))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
