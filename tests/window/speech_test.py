#!/usr/bin/env python3
"""The window's voice, heard through a Speech Dispatcher of the test's own.

    speech_test.py GLOAMWICK SOURCE_DIR WORK_DIR {spoken,silent,slow}

spoken  a speech-dispatcher started here (its configuration, runtime folder and socket
        in WORK_DIR, never the system's service) whose one output module appends each
        phrase it is told to a file as it starts saying it, and takes a second and a
        half over each, as a voice would; a window run with --speak and --speech-out, typed at with
        xdotool through the sound question, the intro, the menu, a crypt game's names
        and a move, and back to the menu. Most keys wait for the voice to have said the
        prompt; at the menu the first time, the key comes at once, while the voice is
        still describing the picture. What is compared: the phrases spoken are
        --speech-out's, in order, with exactly one left out: the menu's prompt, which
        the key cut short (it was queued behind the picture, and the first phrase after
        the key is said at once in its place).
silent  no service (SPEECHD_ADDRESS names a socket nothing listens on, so nothing is
        started either): the same keys play to the menu and back out, standard error
        has one line saying the window does not speak and why, and --speech-out has
        every phrase.
slow    a service that takes the connection and never answers: the game plays on as if
        there were none, and ends in its time.

Everything started (Xvfb, speech-dispatcher and its module, the game) is stopped
whatever way the test ends. Exits 77 when a tool is missing.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

GLOAMWICK, SOURCE, WORK, CASE = sys.argv[1:5]
DATA = os.path.join(SOURCE, "assets")
LIMIT = 60

failures = []
started = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def start(args, **kwargs):
    process = subprocess.Popen(args, start_new_session=True, **kwargs)
    started.append(process)
    return process


def stop_everything():
    for process in reversed(started):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    # A speech-dispatcher that detached itself, or its module, started with this
    # test's folder in its environment: ours, and no one else's.
    marker = ("XDG_RUNTIME_DIR=" + os.path.join(WORK, "run")).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                mine = marker in f.read().split(b"\0")
        except OSError:
            continue
        if mine:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass


class Display:
    """Xvfb on a display number of its own choosing."""

    def __init__(self, env):
        read_end, write_end = os.pipe()
        self.server = start(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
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
        self.env = dict(env, DISPLAY=":" + number.decode().strip())

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20).stdout

    def window(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.x("xdotool", "search", "--onlyvisible", "--class", "gloamwick").split()
            if ids:
                return ids[0]
            time.sleep(0.05)
        raise SystemExit("no window")


SPEECHD_CONF = """\
LogLevel 3
LogDir "{log}"
# The module writes to a file; the null device stands for the sound it never makes.
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "tofile" "sd_generic" "tofile.conf"
DefaultModule tofile
DefaultLanguage "en"
SymbolsPreproc "none"
"""
# Each phrase it is told, a line, as it starts; then a second and a half, as if said
# aloud.
MODULE_CONF = """\
GenericExecuteSynth "printf '%s\\\\n' \\'$DATA\\' >> {spoken}; sleep 1.5"
GenericMaxChunkLength 100000
GenericDelimiters "^"
AddVoice "en" "male1" "plain"
GenericLanguage "en" "en" "utf-8"
"""


def speech_service(env):
    """A speech-dispatcher of this test's own; the address its clients take."""
    conf = os.path.join(WORK, "speechd")
    os.makedirs(os.path.join(conf, "modules"))
    log = os.path.join(WORK, "speechd-log")
    os.makedirs(log)
    with open(os.path.join(conf, "speechd.conf"), "w") as f:
        f.write(SPEECHD_CONF.format(log=log))
    with open(os.path.join(conf, "modules", "tofile.conf"), "w") as f:
        f.write(MODULE_CONF.format(spoken=os.path.join(WORK, "spoken.txt")))
    socket_path = os.path.join(env["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
    start(["speech-dispatcher", "--run-single", "--config-dir", conf, "--log-dir", log, "--timeout", "0",
           "--communication-method", "unix_socket", "--socket-path", socket_path],
          env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(WORK, "speechd.err"), "w"))
    deadline = time.time() + 10
    while not os.path.exists(socket_path) and time.time() < deadline:
        time.sleep(0.05)
    if not os.path.exists(socket_path):
        raise SystemExit("speech-dispatcher did not start: " + " ".join(read_lines(os.path.join(WORK, "speechd.err"))))
    return "unix_socket:" + socket_path


def wait_for(path, phrase, count, timeout=20):
    """Until `phrase` is in the file `count` times."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if read_lines(path).count(phrase) >= count:
            return True
        time.sleep(0.02)
    check(False, "%r was said %d times in %s" % (phrase, count, os.path.basename(path)))
    return False


SAYING = 1.5  # how long the module takes over a phrase
SOUND = "Press Y for sound, or N for none."
ANY_KEY = "Press a key."
MENU_PICTURE = "Picture: the menu."
MENU = "Press C, G, L or R for a game, H for help, Q to quit."
NAME = "Type a name and press Enter."
CELL = "Type a cell, a1 to c3, and press Enter; q leaves."
# (what is waited for, how many times it has been said by then, the keys; whether the
# key waits for the voice too)
STEPS = [
    (SOUND, 1, ["n"], True),
    (ANY_KEY, 1, ["x"], True),
    (ANY_KEY, 2, ["x"], True),
    (MENU, 1, ["c"], False),  # at once: the voice is still on the picture
    (NAME, 1, ["A", "n", "n", "Return"], True),
    (NAME, 2, ["B", "o", "b", "Return"], True),
    (ANY_KEY, 3, ["Shift_L"], True),
    (CELL, 1, ["b", "2", "Return"], True),
    (CELL, 2, ["q", "Return"], True),
    (MENU, 2, ["q"], True),
]


def play(display, window, said, spoken):
    for phrase, count, keys, voice_too in STEPS:
        if not wait_for(said, phrase, count):
            return False
        if voice_too and spoken:
            # The menu's first prompt is never said: the key at once cut it.
            if not wait_for(spoken, phrase, count - 1 if phrase == MENU else count):
                return False
            time.sleep(SAYING + 0.2)  # said to its end
        if not voice_too:
            # The picture's description is under way and the prompt behind it.
            check(read_lines(spoken).count(MENU) == 0 if spoken else True, "the menu's prompt is not said yet")
        display.x("xdotool", "key", "--window", window, "--delay", "30", *keys)
    return True


def run_game(display, extra):
    err_path = os.path.join(WORK, "game.err")
    game = start([GLOAMWICK, "--data", DATA, "--speak", "--speech-out", os.path.join(WORK, "said.txt")] + extra,
                 env=display.env, stdout=subprocess.DEVNULL, stderr=open(err_path, "w"))
    window = display.window()
    return game, window, err_path


def finish(display, game, window):
    """The game's end after Q at the menu: a key ends the screen it holds."""
    deadline = time.time() + LIMIT
    while game.poll() is None and time.time() < deadline:
        display.x("xdotool", "key", "--window", window, "space")
        time.sleep(0.3)
    if game.poll() is None:
        check(False, "the game did not end")
        return None
    return game.returncode


def aligned(spoken, said):
    """The phrases of `said` that `spoken` leaves out, when `spoken` is `said` in order
    with some left out; None when it is not."""
    missing, at = [], 0
    for phrase in said:
        if at < len(spoken) and spoken[at] == phrase:
            at += 1
        else:
            missing.append(phrase)
    return missing if at == len(spoken) else None


def spoken_case(env):
    env["SPEECHD_ADDRESS"] = speech_service(env)
    env["GLOAM_DESKTOP_STATS"] = "1"
    display = Display(env)
    spoken = os.path.join(WORK, "spoken.txt")
    game, window, err_path = run_game(display, [])
    played = play(display, window, os.path.join(WORK, "said.txt"), spoken)
    status = finish(display, game, window)
    check(status == 0, "the game ended with status %s" % status)
    if not played:
        return
    # What was handed over is said after the game has gone.
    said = read_lines(os.path.join(WORK, "said.txt"))
    deadline = time.time() + 10
    while read_lines(spoken)[-1:] != said[-1:] and time.time() < deadline:
        time.sleep(0.05)
    heard = read_lines(spoken)
    missing = aligned(heard, said)
    check(missing is not None, "the voice said --speech-out's phrases in their order: %s" % heard)
    check(missing == [MENU], "the one phrase left out is the menu's prompt that the key cut short: %s" % missing)
    err = read_lines(err_path)
    answered = [line for line in err if line.startswith("gloamwick: the voice: Speech Dispatcher answered in")]
    check(len(answered) == 1, "the connect's time is said once: %s" % err)
    print("\n".join(answered))
    check(not any("does not speak" in line or "stopped speaking" in line for line in err),
          "no complaint about the voice: %s" % err)


def silent_case(env, why):
    display = Display(env)
    game, window, err_path = run_game(display, [])
    played = play(display, window, os.path.join(WORK, "said.txt"), None)
    status = finish(display, game, window)
    check(status == 0, "the game ended with status %s" % status)
    said = read_lines(os.path.join(WORK, "said.txt"))
    check(played and said[-1:] == [MENU] and said.count(MENU) == 2, "--speech-out has every phrase: %s" % said[-3:])
    voice = [line for line in read_lines(err_path) if "speak" in line]
    check(len(voice) == 1 and why in voice[0] if voice else False,
          "one line says the window does not speak and why: %s" % voice)
    return voice


def main():
    tools = ["Xvfb", "xdotool"] + (["speech-dispatcher"] if CASE == "spoken" else [])
    missing_tools = [tool for tool in tools if shutil.which(tool) is None]
    if missing_tools or not os.path.exists("/usr/lib/speech-dispatcher-modules/sd_generic") and CASE == "spoken":
        print("skipped: no", " ".join(missing_tools) or "sd_generic")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    runtime = os.path.join(WORK, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", HOME=os.path.join(WORK, "home"),
               XDG_CONFIG_HOME=os.path.join(WORK, "config"), XDG_RUNTIME_DIR=runtime)
    env.pop("SPEECHD_ADDRESS", None)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    try:
        if CASE == "spoken":
            spoken_case(env)
        elif CASE == "silent":
            env["SPEECHD_ADDRESS"] = "unix_socket:" + os.path.join(runtime, "nothing-here", "speechd.sock")
            silent_case(env, "Speech Dispatcher cannot be reached")
        elif CASE == "slow":
            path = os.path.join(runtime, "mute.sock")
            mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            mute.bind(path)
            mute.listen(4)
            env["SPEECHD_ADDRESS"] = "unix_socket:" + path
            begun = time.time()
            display = Display(env)
            game, window, err_path = run_game(display, [])
            taken = mute.accept()  # the voice's thread connects, and hears nothing back
            played = play(display, window, os.path.join(WORK, "said.txt"), None)
            ended = time.time()
            status = finish(display, game, window)
            check(played and status == 0, "the game plays on and ends (status %s)" % status)
            check(time.time() - ended < 5, "the end does not wait for the service")
            print("the visit took %.1f s with a service that never answers" % (ended - begun))
            taken[0].close()
            mute.close()
        else:
            raise SystemExit("no case " + CASE)
    finally:
        stop_everything()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
