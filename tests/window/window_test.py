#!/usr/bin/env python3
"""The game in its real window, as a player meets it.

    window_test.py BINARY PART [ARTIFACTS]     PART: visit, settings, ended, edges or scaling

Starts a virtual X server of its own (Xvfb at 1024 x 768, where the window's scale
is 1, so the inside of the window is the 640 x 480 picture; 1600 x 1200 for the
scaling), runs the program in
its window with SDL's dummy audio driver, types at it with xdotool, and compares
captures of the window (ImageMagick's import) with headless screenshots of the
same moment. The blinking cursor of a line entry is the one difference allowed.
On a failure the captures are kept in ARTIFACTS. Exits 77 when a tool is missing.
"""
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOOLS = ["Xvfb", "xdotool", "xprop", "xwininfo", "import", "convert"]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ASSETS = os.path.join(ROOT, "assets")
ICON = os.path.join(ROOT, "dist", "icons", "hicolor", "64x64", "apps", "gloamwick.png")
WIDTH, HEIGHT = 640, 480
TEXT_TOP = 40  # the 400 rows of the text screen stand in the middle of the window
ENDED_TITLE = "ended (press a key or close the window)"


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


# --- pictures -------------------------------------------------------------------

class Frame:
    """RGB pixels, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def in_window(self):
        """A headless screenshot as the window shows it: the text screen in the middle."""
        if (self.width, self.height) == (WIDTH, HEIGHT):
            return self
        check(self.width == WIDTH and self.height == 400, "odd screenshot size %dx%d" % (self.width, self.height))
        row = bytes(WIDTH * 3)
        return Frame(WIDTH, HEIGHT, row * TEXT_TOP + self.rgb + row * (HEIGHT - TEXT_TOP - 400))


def parse_ppm(data):
    parts, at = [], 0
    while len(parts) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[at:end])
        at = end
    at += 1
    check(parts[0] == b"P6" and parts[3] == b"255", "not an 8-bit PPM")
    width, height = int(parts[1]), int(parts[2])
    return Frame(width, height, data[at:at + width * height * 3])


def read_png(path):
    return parse_ppm(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                    capture_output=True).stdout)


def save_png(frame, path):
    header = b"P6\n%d %d\n255\n" % (frame.width, frame.height)
    subprocess.run(["convert", "ppm:-", path], input=header + frame.rgb, check=True)


class Cursor:
    """Where a line entry's cursor stands: cell (row, col) from 1, on the text screen
    or the graphics screen, in the colour the prompt was printed in."""

    def __init__(self, row, col, text_screen, colour):
        self.x = (col - 1) * 8
        self.y = (TEXT_TOP if text_screen else 0) + (row - 1) * 16 + 13
        self.colour = colour

    def covers(self, x, y):
        return self.x <= x < self.x + 8 and self.y <= y < self.y + 2


def difference(capture, expected, cursor=None):
    """('same' | 'cursor' | None, how much differs outside the cursor: pixels, or
    rows as a negative number when a whole picture differs)."""
    if (capture.width, capture.height) != (expected.width, expected.height):
        return None, -capture.height
    if capture.rgb == expected.rgb:
        return "same", 0
    outside, bar = 0, 0
    stride = capture.width * 3
    rows = [y for y in range(capture.height)
            if capture.rgb[y * stride:(y + 1) * stride] != expected.rgb[y * stride:(y + 1) * stride]]
    if len(rows) > 2:  # more than a cursor's two scan lines
        return None, -len(rows)
    for y in rows:
        a, b = capture.rgb[y * stride:(y + 1) * stride], expected.rgb[y * stride:(y + 1) * stride]
        for x in range(capture.width):
            if a[x * 3:x * 3 + 3] != b[x * 3:x * 3 + 3]:
                if cursor and cursor.covers(x, y) and capture.pixel(x, y) == cursor.colour:
                    bar += 1
                else:
                    outside += 1
    return ("cursor" if outside == 0 and bar == 16 else None), outside


# --- the program -----------------------------------------------------------------

class Run:
    def __init__(self, binary, work, artifacts):
        self.binary, self.work, self.artifacts = binary, work, artifacts
        self.env = dict(os.environ)
        for name in ("XDG_PICTURES_DIR", "XDG_CONFIG_HOME", "HOME"):
            self.env.pop(name, None)
        # In a sanitizer build: the libraries under the window (D-Bus, the GL driver SDL
        # loads and unloads again) keep memory nobody can trace back at the end. The
        # headless tests find our own leaks; every other check stays on here.
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        self.env.update(SDL_AUDIODRIVER="dummy", HOME=os.path.join(work, "home"),
                        XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_PICTURES_DIR=os.path.join(work, "pictures"))
        self.xvfb = None
        self.game = None
        self.window = None
        self.shots = 0

    # The virtual display.
    def start_display(self, size="1024x768"):
        read, write = os.pipe()
        # -noreset: without it the server resets whenever its last client leaves, and a
        # program that connects twice in a row (SDL looks, then opens) can meet the reset.
        self.xvfb = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write), "-screen", "0", size + "x24",
                                      "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.time() + 10
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def stop(self):
        if self.game and self.game.poll() is None:
            self.game.kill()
            self.game.wait()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    def x(self, *args, check_status=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True)
        if check_status:
            check(result.returncode == 0, "%s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    # Headless runs of the same keys.
    def headless(self, keys, data=ASSETS, name=None):
        """Starts a headless run of `keys`; returns a function giving (screenshot, text dump, status)."""
        self.headless_runs = getattr(self, "headless_runs", 0) + 1
        name = name or "headless-%d" % self.headless_runs
        shot = os.path.join(self.work, name + ".png")
        dump = os.path.join(self.work, name + ".txt")
        command = [self.binary, "--headless", "--data", data, "--screenshot", shot, "--dump-text", dump]
        for step in keys:
            command += ["--type", step]
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def result():
            status = process.wait(timeout=60)
            with open(dump, encoding="utf-8") as text:
                return read_png(shot).in_window(), text.read().split("\n"), status
        return result

    # The window.
    def start_game(self, *args, data=ASSETS, cwd=None):
        self.out = open(os.path.join(self.work, "game.out"), "w+")
        self.err = open(os.path.join(self.work, "game.err"), "w+")
        self.game = subprocess.Popen([self.binary, "--data", data] + list(args), env=self.env,
                                     stdout=self.out, stderr=self.err, cwd=cwd)
        deadline = time.time() + 10
        while time.time() < deadline:
            found = self.x("xdotool", "search", "--name", "^Gloamwick$", check_status=False).split()
            if found and "IsViewable" in self.x("xwininfo", "-id", found[0], check_status=False):
                self.window = found[0]
                # Keys sent before the program listens for them would be lost.
                time.sleep(0.3)
                return
            check(self.game.poll() is None, "the program ended at once: " + self.stderr())
            time.sleep(0.05)
        raise Failed("no window came up")

    def stdout(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        if not self.game:
            return ""
        self.err.flush()
        self.err.seek(0)
        return self.err.read()

    def key(self, *keys):
        self.x("xdotool", "key", "--window", self.window, *keys)

    def type(self, text):
        self.x("xdotool", "type", "--window", self.window, "--delay", "40", text)

    def size(self):
        info = self.x("xwininfo", "-id", self.window)
        return (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))

    def capture(self):
        data = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, check=True).stdout
        return parse_ppm(data)

    def keep(self, frame, what):
        self.shots += 1
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shots, what))
        save_png(frame, path)
        return path

    def wait_for(self, expected, what, cursor=None, timeout=6.0):
        """Captures until the window shows `expected` (the cursor aside)."""
        deadline = time.time() + timeout
        while True:
            capture = self.capture()
            kind, outside = difference(capture, expected, cursor)
            if kind:
                return capture
            if time.time() > deadline:
                raise Failed("the window never showed %s: %s differ (capture %s, expected %s)" % (
                    what, "%d pixels" % outside if outside >= 0 else "%d rows" % -outside,
                    self.keep(capture, what.replace(" ", "-")),
                    self.keep(expected, what.replace(" ", "-") + "-expected")))
            time.sleep(0.05)

    def blinks(self, expected, cursor, what):
        """The cursor comes and goes at the prompt, and nothing else changes."""
        seen = []
        end = time.time() + 1.6
        while time.time() < end:
            capture = self.capture()
            kind, outside = difference(capture, expected, cursor)
            check(kind, "at %s the window shows more than the cursor: %d (%s)" % (
                what, outside, self.keep(capture, what.replace(" ", "-") + "-blink")))
            if not seen or seen[-1] != kind:
                seen.append(kind)
            time.sleep(0.03)
        check(seen.count("cursor") >= 2 and seen.count("same") >= 2,
              "the cursor at %s does not blink: %s" % (what, seen))

    def close_window(self):
        """What a window manager does when the player closes the window: it asks the
        program, with the WM_DELETE_WINDOW message."""
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(Event)]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        check(display, "cannot open the display to close the window")
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(self.window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, int(self.window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def ended(self, timeout):
        try:
            return self.game.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def icon(self):
        text = self.x("xprop", "-id", self.window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
        check("=" in text, "the window has no icon: " + text.strip())
        return [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]


def prompt_cursor(frame, dump, prefix, text_screen):
    """The cursor of the line entry whose prompt row starts with `prefix`: just after
    the prompt, in the prompt's colour."""
    rows = [i for i, line in enumerate(dump) if line.rstrip() == prefix.rstrip() or
            (prefix.strip() and line.startswith(prefix) and line[len(prefix):].strip() == "")]
    check(rows, "no prompt %r in %s" % (prefix, dump))
    row, col = rows[-1] + 1, len(prefix) + 1
    top = (TEXT_TOP if text_screen else 0) + (row - 1) * 16
    colours = {}
    for y in range(top, top + 16):
        for x in range(0, (col - 1) * 8):
            p = frame.pixel(x, y)
            if p != (0, 0, 0):
                colours[p] = colours.get(p, 0) + 1
    check(colours, "the prompt %r has no colour" % prefix)
    return Cursor(row, col, text_screen, max(colours, key=colours.get))


def screenshots_named(run, count):
    deadline = time.time() + 5
    while time.time() < deadline:
        lines = [l for l in run.stdout().splitlines() if l.startswith("gloamwick: screenshot saved as ")]
        if len(lines) >= count:
            return [l[len("gloamwick: screenshot saved as "):] for l in lines]
        time.sleep(0.05)
    raise Failed("no word of %d screenshots on standard output: %r" % (count, run.stdout()))


# --- the parts -------------------------------------------------------------------

def visit(run):
    """Sound question, intro, a game entered and left, q; screenshots; the icon."""
    menu = ["n", "<Space>", "<Space>"]
    names = menu + ["c", "Ann<Enter>", "Bob<Enter>"]
    runs = {
        "question": run.headless([]),
        "vostrel": run.headless(["n"]),
        "gmwk": run.headless(["n", "<Space>"]),
        "menu": run.headless(menu),
        "name1": run.headless(menu + ["c"]),
        "name2": run.headless(menu + ["c", "Ann<Enter>"]),
        "picture": run.headless(names),
        "field": run.headless(names + ["<Shift>"]),
        "left": run.headless(names + ["<Shift>", "q<Enter>"]),
        "end": run.headless(names + ["<Shift>", "q<Enter>", "q"]),
    }
    shots = {name: result() for name, result in runs.items()}
    check(shots["end"][2] == 0, "q at the menu ends the headless run with status %d" % shots["end"][2])

    run.start_game("--trace", os.path.join(run.work, "trace.jsonl"))
    check(run.size() == (WIDTH, HEIGHT), "the window is %dx%d, not the picture's size at scale 1" % run.size())

    # The icon is the installed one's 64 x 64 picture.
    icon = run.icon()
    art = subprocess.run(["convert", ICON, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    argb = [(art[i + 3] << 24) | (art[i] << 16) | (art[i + 1] << 8) | art[i + 2] for i in range(0, len(art), 4)]
    check(icon[:2] == [64, 64] and icon[2:2 + 64 * 64] == argb, "the window's icon is not the installed 64x64 art")

    run.wait_for(shots["question"][0], "the sound question")
    run.key("n")
    run.wait_for(shots["vostrel"][0], "the first intro picture")
    run.key("space")
    run.wait_for(shots["gmwk"][0], "the second intro picture")
    run.key("space")
    run.wait_for(shots["menu"][0], "the menu")

    # Both screenshot keys save the screen as the program drew it, and reach no poll.
    run.key("F12")
    run.key("ctrl+F5")
    saved = screenshots_named(run, 2)
    pictures = os.path.join(run.work, "pictures", "Gloamwick")
    check(saved == [os.path.join(pictures, "gloamwick-0001.png"), os.path.join(pictures, "gloamwick-0002.png")],
          "screenshots saved as %s" % saved)
    for path in saved:
        kind, outside = difference(read_png(path), shots["menu"][0])
        check(kind == "same", "%s is not the menu as drawn: %d pixels differ" % (path, outside))

    frame, dump, _ = shots["name1"]
    cursor = prompt_cursor(frame, dump, "? ", True)
    run.key("c")
    run.wait_for(frame, "the first name prompt", cursor)
    run.blinks(frame, cursor, "the first name prompt")
    run.type("Ann")
    run.key("Return")
    frame, dump, _ = shots["name2"]
    run.wait_for(frame, "the second name prompt", prompt_cursor(frame, dump, "? ", True))
    run.type("Bob")
    run.key("Return")
    run.wait_for(shots["picture"][0], "the game's picture")
    # Shift ends the wait and types nothing: the field entry starts empty.
    run.key("shift")
    frame, dump, _ = shots["field"]
    cursor = prompt_cursor(frame, dump, "Enter field:", False)
    run.wait_for(frame, "the field prompt", cursor)
    run.blinks(frame, cursor, "the field prompt")
    run.type("q")
    run.key("Return")
    run.wait_for(shots["left"][0], "the menu after the game")

    # q at the menu closes the window at once.
    run.key("q")
    status = run.ended(2.0)
    check(status == 0, "q at the menu: status %s within 2 s" % status)

    events = [json.loads(line) for line in open(os.path.join(run.work, "trace.jsonl"))]
    polled = [e["key"] for e in events if e["ev"] == "poll"]
    check(not [k for k in polled if k in ("<F12>", "<F5>", "<F11>")], "a window key reached the program: %s" % polled)
    inputs = [e["text"] for e in events if e["ev"] == "input"]
    check(inputs == ["Ann", "Bob", "q"], "lines typed: %s" % inputs)


def settings(run):
    """The minimum size holds; full screen and the window's size are kept between
    starts; a broken settings file is ignored with one line."""
    question = run.headless([])()[0]
    path = os.path.join(run.work, "config", "gloamwick", "settings")

    def quit_game():
        run.close_window()
        check(run.ended(5.0) == 0, "closing the window did not end the program cleanly: " + run.stderr())

    def wait_size(test, what):
        deadline = time.time() + 3
        while not test(run.size()):
            check(time.time() < deadline, "the window is %dx%d, %s" % (run.size() + (what,)))
            time.sleep(0.05)

    def settings_text():
        with open(path) as f:
            return f.read()

    run.start_game()
    run.wait_for(question, "the sound question")
    # Window managers are told the minimum; without one the window grows back itself.
    hints = run.x("xprop", "-id", run.window, "WM_NORMAL_HINTS")
    check("minimum size: 640 by 480" in hints, "the window manager is not told the minimum size: " + hints)
    run.x("xdotool", "windowsize", run.window, "500", "300")
    wait_size(lambda s: s[0] >= WIDTH and s[1] >= HEIGHT, "smaller than the picture")
    run.wait_for(question, "the sound question after a shrink")
    run.x("xdotool", "windowsize", run.window, "800", "600")
    wait_size(lambda s: s == (800, 600), "not 800x600")
    quit_game()
    check("window = 800x600" in settings_text() and "fullscreen = no" in settings_text(),
          "settings after a resize: " + settings_text())

    run.start_game()
    check(run.size() == (800, 600), "the window is %dx%d, not the size it was left at" % run.size())
    run.key("alt+Return")
    time.sleep(0.3)
    quit_game()
    check("fullscreen = yes" in settings_text() and "window = 800x600" in settings_text(),
          "settings after Alt+Enter: " + settings_text())

    # Started again, it is full screen, so F11 leaves full screen. (Without a window
    # manager the X server shows no sign of full screen; the settings do.)
    run.start_game()
    run.key("F11")
    time.sleep(0.3)
    quit_game()
    check("fullscreen = no" in settings_text() and "window = 800x600" in settings_text(),
          "settings after F11 in a window started full screen: " + settings_text())

    with open(path, "w") as f:
        f.write("fullscreen = yes\nwindow = huge\n")
    run.start_game()
    run.wait_for(question, "the sound question with a broken settings file")
    check(run.size() == (WIDTH, HEIGHT), "a broken settings file still sized the window: %dx%d" % run.size())
    quit_game()
    lines = run.stderr().splitlines()
    check(lines == ["gloamwick: ignoring the settings file %s: line 2: window wants WIDTHxHEIGHT up to 16384, "
                    "not \"huge\"" % path], "standard error with a broken settings file: %s" % lines)


def ended(run):
    """After the error trap the window stays, with the message, until a key."""
    data = os.path.join(run.work, "data")
    shutil.copytree(ASSETS, data)
    os.remove(os.path.join(data, "menu.gf1"))
    keys = ["n", "<Space>", "<Space>"]
    runs = [run.headless(keys[:i], data) for i in range(4)]
    shots = [r() for r in runs]
    message, dump, status = shots[3]
    check(any("Error initializing Gloamwick" in line for line in dump), "no error message headless: %s" % dump)

    def to_the_message():
        run.start_game(data=data)
        for i, what in enumerate(["the sound question", "the first intro picture", "the second intro picture"]):
            run.wait_for(shots[i][0], what)
            run.key(["n", "space", "space"][i])
        run.wait_for(message, "the error message")
        deadline = time.time() + 3
        while ENDED_TITLE not in run.x("xprop", "-id", run.window, "_NET_WM_NAME"):
            check(time.time() < deadline, "the title does not say the game has ended")
            time.sleep(0.05)
        title = run.x("xprop", "-id", run.window, "_NET_WM_NAME")
        check("Gloamwick \u2014 " + ENDED_TITLE in title, "title: " + title.strip())
        check(run.ended(1.5) is None, "the window closed after the error before a key")

    to_the_message()
    # Shift, Ctrl and a screenshot do not end it; the screenshot is the message.
    run.key("shift")
    run.key("ctrl+F5")
    saved = screenshots_named(run, 1)
    check(difference(read_png(saved[0]).in_window(), message)[0] == "same", "the screenshot is not the error message")
    check(run.ended(0.5) is None, "Shift or Ctrl+F5 closed the window after the error")
    run.wait_for(message, "the error message, still")
    run.key("x")
    got = run.ended(2.0)
    check(got == status, "after a key the window run ended with %s, the headless one with %s" % (got, status))

    # Closing the window ends it too, with the same status.
    to_the_message()
    run.close_window()
    got = run.ended(2.0)
    check(got == status, "closed, the window run ended with %s, the headless one with %s" % (got, status))


def edges(run):
    """What goes wrong around the window: no audio device, a pictures folder that is no
    folder, the trace on standard output, a hang-up, the X server gone."""
    sound_question, question_dump, _ = run.headless([], name="question")()
    # No display to be found (a Wayland session without XDG_RUNTIME_DIR): one line of
    # ours with the reason, none of the display library's, status 1.
    env = {k: v for k, v in run.env.items() if k not in ("DISPLAY", "XDG_RUNTIME_DIR")}
    env.update(WAYLAND_DISPLAY="wayland-0")
    lost = subprocess.run([run.binary, "--data", ASSETS], env=env, capture_output=True, text=True, timeout=20)
    lines = lost.stderr.splitlines()
    check(lost.returncode == 1 and len(lines) == 1 and "XDG_RUNTIME_DIR is not set" in lines[0],
          "with no display to be found: status %s, %r" % (lost.returncode, lines))
    # An audio library that cannot open a device: one line of ours, none of its own,
    # and the game plays on.
    run.env.update(SDL_AUDIODRIVER="alsa", ALSA_CONFIG_PATH=os.path.join(run.work, "no-alsa.conf"))
    pictures = os.path.join(run.work, "pictures-file")
    with open(pictures, "w") as f:
        f.write("not a folder")
    run.env["XDG_PICTURES_DIR"] = pictures
    here = os.path.join(run.work, "here")
    os.makedirs(here)
    dump = os.path.join(run.work, "hangup.txt")
    # (--audio-out is the headless run's: the window neither writes nor checks it.)
    run.start_game("--trace", "-", "--dump-text", dump, "--audio-out", os.path.join(run.work, "no", "a.wav"),
                   cwd=here)
    run.wait_for(sound_question, "the sound question with no sound")
    lines = run.stderr().splitlines()
    check(len(lines) == 1 and lines[0].startswith("gloamwick: the sound is off: "),
          "standard error without an audio device: %r" % lines)
    # F12 with the pictures folder a file: saved here, said why, and said on standard
    # error, for standard output is the trace's.
    run.key("F12")
    deadline = time.time() + 5
    while not any("screenshot saved as" in l for l in run.stderr().splitlines()):
        check(time.time() < deadline, "no word of the screenshot on standard error: %r" % run.stderr())
        time.sleep(0.05)
    check(os.path.exists(os.path.join(here, "gloamwick-0001.png")), "the screenshot is not in the current folder")
    check(any(l.startswith("gloamwick: the screenshot is in the current folder: ") and pictures in l
              for l in run.stderr().splitlines()), "no reason for the current folder: %r" % run.stderr())
    # A hang-up ends the run as closing the window does: status 0, the text dump written.
    run.game.send_signal(1)
    got = run.ended(5)
    check(got == 0, "after a hang-up the run ended with %s" % got)
    for line in run.stdout().splitlines():
        json.loads(line)  # the trace alone on standard output
    with open(dump, encoding="utf-8") as text:
        check(text.read().split("\n") == question_dump, "the text dump after a hang-up is not the screen")
    # So do an interrupt and a terminate.
    for signal_number, name in ((2, "an interrupt"), (15, "a terminate")):
        os.remove(dump)
        run.start_game("--dump-text", dump, cwd=here)
        run.wait_for(sound_question, "the sound question before %s" % name)
        run.game.send_signal(signal_number)
        got = run.ended(5)
        check(got == 0, "after %s the run ended with %s" % (name, got))
        check(os.path.exists(dump), "no text dump after %s" % name)

    # The X server gone under the game: a line of ours, the outputs of the end written.
    run.env["SDL_AUDIODRIVER"] = "dummy"
    dump = os.path.join(run.work, "lost.txt")
    run.start_game("--dump-text", dump)
    run.wait_for(sound_question, "the sound question")
    run.xvfb.terminate()  # as a session ending would; it removes its lock and socket
    run.xvfb.wait()
    got = run.ended(10)
    err = run.stderr()
    check(got == 1, "with its display gone the run ended with %s" % got)
    check("the window's display has gone" in err and "X connection" not in err, "standard error: %r" % err)
    with open(dump, encoding="utf-8") as text:
        check(text.read().split("\n") == question_dump, "the text dump after the display went is not the screen")


def scaling(run):
    """Sharp scaling, the default: the picture at the largest whole multiple that fits,
    then one smooth step to the largest 4:3 the window holds, black round it; integer:
    whole multiples only. Checked against ImageMagick's nearest and bilinear scalings
    of the headless screenshot, on the sound question's small text."""
    source = os.path.join(run.work, "question.png")
    save_png(run.headless([])()[0], source)
    path = os.path.join(run.work, "config", "gloamwick", "settings")
    os.makedirs(os.path.dirname(path), exist_ok=True)

    def magick(*args):
        return subprocess.run(list(args), env=run.env, capture_output=True, text=True).stderr.strip()

    def expect(settings, window, place, scalings, fuzz, what):
        with open(path, "w") as f:
            f.write(settings)
        x, y, w, h = place
        reference = os.path.join(run.work, "reference.png")
        command = ["convert", source]
        for size, kind in scalings:
            command += ["-filter", kind, "-resize", size + "!"]
        subprocess.run(command + [reference], check=True)
        run.start_game()
        check(run.size() == window, "%s: the window is %dx%d" % ((what,) + run.size()))
        shot = os.path.join(run.work, "window.png")
        deadline = time.time() + 6
        while True:
            subprocess.run(["import", "-window", run.window, shot], env=run.env, check=True)
            inside = os.path.join(run.work, "inside.png")
            subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", inside], check=True)
            differ = magick("compare", "-metric", "AE", "-fuzz", fuzz, inside, reference, "null:")
            # Black round the picture: with the picture painted out, nothing is left.
            bars = subprocess.run(["convert", shot, "-fill", "black", "-draw", "rectangle %d,%d %d,%d" % (
                x, y, x + w - 1, y + h - 1), "-format", "%[fx:maxima]", "info:"], capture_output=True,
                text=True).stdout.strip()
            if differ == "0" and bars == "0":
                break
            if time.time() > deadline:
                os.makedirs(run.artifacts, exist_ok=True)
                shutil.copy(shot, os.path.join(run.artifacts, what.replace(" ", "-") + ".png"))
                shutil.copy(reference, os.path.join(run.artifacts, what.replace(" ", "-") + "-expected.png"))
                raise Failed("%s: %s pixels of the picture differ by more than %s, the bars' brightest is %s" % (
                    what, differ, fuzz, bars))
            time.sleep(0.1)
        run.close_window()
        check(run.ended(5.0) == 0, "closing the window did not end the program cleanly: " + run.stderr())

    # 1000 x 600 holds 800 x 600 at 4:3: the picture once, then smoothly by 1.25.
    expect("window = 1000x600\n", (1000, 600), (100, 0, 800, 600), [("800x600", "Triangle")], "8%",
           "sharp in 1000x600")
    # 1600 x 1200: twice, crisp, then smoothly by 1.25, never the blur of a smooth
    # scaling from the picture itself.
    expect("window = 1600x1200\n", (1600, 1200), (0, 0, 1600, 1200),
           [("1280x960", "Point"), ("1600x1200", "Triangle")], "8%", "sharp in 1600x1200")
    expect("window = 1000x600\nscaling = integer\n", (1000, 600), (180, 60, 640, 480), [], "0",
           "integer in 1000x600")
    expect("window = 1600x1200\nscaling = integer\n", (1600, 1200), (160, 120, 1280, 960),
           [("1280x960", "Point")], "0", "integer in 1600x1200")


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("visit", "settings", "ended", "edges", "scaling"):
        sys.exit(__doc__)
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("window test skipped: %s missing (Debian: xvfb xdotool x11-utils imagemagick)" % " ".join(missing))
        sys.exit(77)
    binary, part = os.path.abspath(sys.argv[1]), sys.argv[2]
    artifacts = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else "window-" + part)
    shutil.rmtree(artifacts, ignore_errors=True)
    work = tempfile.mkdtemp(prefix="gloam-window-")
    run = Run(binary, work, artifacts)
    try:
        run.start_display("1600x1200" if part == "scaling" else "1024x768")
        {"visit": visit, "settings": settings, "ended": ended, "edges": edges, "scaling": scaling}[part](run)
    except Failed as failure:
        print("FAILED: %s" % failure)
        err = run.stderr()
        if err:
            print("the program's standard error:\n" + err)
        sys.exit(1)
    finally:
        run.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("window %s: all well" % part)


main()
