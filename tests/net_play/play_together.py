#!/usr/bin/env python3
"""Playing together, with real processes on 127.0.0.1: a relay, a headless host, a
guest and a watcher, each on its own copy of the game.

    play_together.py GLOAMWICK RELAY SOURCE_DIR WORK_DIR {visit,faults,idle,refusals}

visit     the host plays a visit through the four games from its key script, the
          guest ends it; the guest's, the watcher's, a late watcher's and a late --join's
          recording, trace, last screen and text dump equal the host's, with no mismatch;
          the followers say the host ended the visit, the late ones that it was over
faults   the same with a delaying proxy (jitter) in front of the relay, the guest's and
          the host's connections dropped mid-game and the relay killed and started
          again: the visit still ends the same everywhere
idle      the host's script runs out with only watchers in the room: the idle stop
          comes at once on the virtual clock, status 3 and the same outputs everywhere
burst     the guest types more keys at once than the buffer holds, at a help page:
          they go in together at the host's next input point, so the host's recording
          is the one the same keys typed at one keyboard make
seats     the host's orders on standard input: a watcher made the player, a follower
          sent away, a line that is no order
refusals  a code that names no room, a relay nobody runs, other data, bad options
restart   the relay stopped with SIGTERM mid-game, as systemd restarts it, and
          started again on its key file: told, every copy comes back and the visit
          ends the same everywhere

Every process runs under a time limit and every wait is bounded.
"""
import asyncio
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

LIMIT = 120  # seconds any one process may take


def configure(gloamwick, relay, source, work):
    """Where the programs, the sources and the outputs are: from the command line, or
    from a test that imports this one (tests/netpath/ plays through namespaces)."""
    global GLOAMWICK, RELAY, SOURCE, WORK, DATA, VISIT
    GLOAMWICK, RELAY, SOURCE, WORK = gloamwick, relay, source, work
    DATA = os.path.join(SOURCE, "assets")
    VISIT = os.path.join(SOURCE, "tests", "net_play", "visit.keys")


if __name__ == "__main__":
    configure(*sys.argv[1:5])
    CASE = sys.argv[5]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def start_relay(port=0, key_file=None):
    args = [RELAY, "--listen", "127.0.0.1:%d" % port] + (["--key-file", key_file] if key_file else [])
    relay = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    line = relay.stdout.readline()
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not m:
        relay.kill()
        raise SystemExit("the relay did not start: %r" % line)
    return relay, int(m.group(1))


def outputs(name):
    base = os.path.join(WORK, name)
    return ["--record", base + ".rec", "--trace", base + ".jsonl", "--dump-text", base + ".txt",
            "--screenshot", base + ".png", "--speech-out", base + ".speech"]


def game(name, args, stdin=subprocess.DEVNULL, within=(), **popen):
    """A headless run in the background, its standard error in WORK/NAME.err; `within`
    goes before the command (such as `ip netns exec NAME`)."""
    err = open(os.path.join(WORK, name + ".err"), "w")
    out = open(os.path.join(WORK, name + ".out"), "w")
    return subprocess.Popen(list(within) + [GLOAMWICK, "--headless", "--data", DATA] + args + outputs(name),
                            stdin=stdin, stdout=out, stderr=err, text=True, **popen)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def room_code(name, timeout=20):
    """The host's `room: CODE` line, once it is there."""
    path = os.path.join(WORK, name + ".out")
    deadline = time.time() + timeout
    while time.time() < deadline:
        m = re.search(r"^room: ([A-Z]{4}-[A-Z]{4}-[A-Z]{4})$", read(path), re.M)
        if m:
            return m.group(1)
        time.sleep(0.02)
    raise SystemExit("the host printed no room")


def host_script():
    """The visit as the host's key script: a recording of it made headless, without the
    last step (the guest types that one). A recording's steps type one key where the
    recording's own run did, so the host's trace and its followers' agree event for event."""
    canon = os.path.join(WORK, "canon.rec")
    subprocess.run([GLOAMWICK, "--headless", "--data", DATA, "--keys", VISIT, "--type", "@poll q", "--record",
                    canon], check=True, timeout=LIMIT, stdout=subprocess.DEVNULL)
    lines = read(canon).splitlines()
    check(lines[-1].endswith(" q"), "the visit ends with q at the menu")
    script = os.path.join(WORK, "host.keys")
    with open(script, "w") as f:
        f.write("\n".join(lines[:-1]) + "\n")
    return script


def script_played(script, timeout=60):
    """Waits until the host's recording holds as many lines as its script: the host has
    typed it all and waits at the menu for its guest, so the guest's key lands there."""
    want = len(read(script).splitlines())
    path = os.path.join(WORK, "host.rec")
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path) and len(read(path).splitlines()) >= want:
            return
        time.sleep(0.02)
    check(False, "the host played its script in time")


def heard(text, timeout=30, name="host"):
    """Waits until NAME's standard error says `text` (who came into the room)."""
    path = os.path.join(WORK, name + ".err")
    deadline = time.time() + timeout
    while text not in read(path) and time.time() < deadline:
        time.sleep(0.02)
    check(text in read(path), "%s heard %s" % (name, text))


def wait(process, name):
    try:
        return process.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        check(False, name + " did not end in time")
        return None


def same_as_host(name):
    # A follower's speech is the host's: the same screens and prints, the same phrases.
    for ext, mode in ((".rec", "r"), (".jsonl", "r"), (".txt", "r"), (".png", "rb"), (".speech", "r")):
        host = read(os.path.join(WORK, "host" + ext), mode)
        theirs = read(os.path.join(WORK, name + ext), mode)
        check(len(host) > 0 and host == theirs, "%s%s equals the host's" % (name, ext))
    err = read(os.path.join(WORK, name + ".err"))
    check("went another way" not in err, name + " had no mismatch: " + err.strip())


class DelayingProxy:
    """A TCP proxy on 127.0.0.1 that holds every chunk for 100-300 ms (each direction in
    order) and can drop every connection it carries."""

    def __init__(self, target_port, delay=(0.1, 0.3)):
        self.target = target_port
        self.delay = delay
        self.loop = asyncio.new_event_loop()
        self.writers = []
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self.loop)
            self.server = self.loop.run_until_complete(asyncio.start_server(self.serve, "127.0.0.1", 0))
            self.port = self.server.sockets[0].getsockname()[1]
            ready.set()
            self.loop.run_forever()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait(10)

    async def pipe(self, reader, writer):
        due = 0.0
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                # Strictly later than the chunk before, so the order holds.
                due = max(due + 1e-4, self.loop.time() + random.uniform(*self.delay))
                self.loop.call_at(due, self.forward, writer, data)
        except (ConnectionError, asyncio.CancelledError):
            pass
        self.loop.call_at(max(due, self.loop.time()) + 0.001, writer.close)

    @staticmethod
    def forward(writer, data):
        if not writer.is_closing():
            writer.write(data)

    async def serve(self, reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target)
        except OSError:
            writer.close()
            return
        self.writers += [writer, up_writer]
        await asyncio.gather(self.pipe(reader, up_writer), self.pipe(up_reader, writer))

    def drop(self):
        def close_all():
            for w in self.writers:
                w.transport.abort()
            self.writers.clear()
        self.loop.call_soon_threadsafe(close_all)

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)


def visit():
    script = host_script()
    relay, port = start_relay()
    try:
        here = "127.0.0.1:%d" % port
        host = game("host", ["--keys", script, "--host", here])
        code = room_code("host")
        script_played(script)
        # A watcher's keys never reach the game: this one types a q at once.
        # The guest first: a room with only watchers in it is not waited for.
        guest = game("guest", ["--join", code + "@" + here, "--type", "q"])
        heard("seat 1: guest")
        watcher = game("watcher", ["--watch", code + "@" + here, "--type", "q"])
        statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"), (watcher, "watcher"))]
        check(statuses == [0, 0, 0], "host, guest and watcher end with status 0: %s" % statuses)
        # A watcher who comes after the end still sees the whole visit, and so does a
        # --join: each says in one line that the visit was over, and ends with the host.
        late = game("late", ["--watch", code.lower() + "@" + here])
        check(wait(late, "late watcher") == 0, "the late watcher ends with the host's status")
        late_join = game("late-join", ["--join", code + "@" + here])
        check(wait(late_join, "late join") == 0, "a --join after the end ends with the host's status")
        for name in ("guest", "watcher", "late", "late-join"):
            same_as_host(name)
        over = "room %s: the visit was over before this copy came; it played it through to the host's end " \
            "(status 0)" % code
        for name in ("late", "late-join"):
            err = read(os.path.join(WORK, name + ".err")).strip()
            check(err == "gloamwick: " + over, "%s says the visit was over, in one line: %r" % (name, err))
        # The guest follows live to its own q; the watcher came as that q went to the
        # host, and may never have caught up: it says one of the two.
        err = read(os.path.join(WORK, "guest.err"))
        check("room %s: the host ended the visit (status 0)" % code in err and "was over" not in err,
              "the guest says the host ended the visit: %r" % err)
        err = read(os.path.join(WORK, "watcher.err"))
        check("room %s: the host ended the visit (status 0)" % code in err or over in err,
              "the watcher says the visit is over: %r" % err)
        err = read(os.path.join(WORK, "host.err"))
        check("seat 1: watcher" in err or "seat 1: guest" in err, "the host hears who came")
    finally:
        relay.kill()
        relay.wait()


def faults():
    script = host_script()
    # The guest takes its time: it ends the visit after some 3,000 of the host's polls
    # at the menu, a few seconds in which the faults come. A key on its way when a
    # connection drops is lost, as a player's would be: the guest presses q again.
    guest_keys = os.path.join(WORK, "guest.keys")
    with open(guest_keys, "w") as f:
        f.write("@poll+3000 q\n" + "@poll+300 q\n" * 20)
    # The relay keeps its key in a file, so that started again it knows its rooms' tokens.
    key_file = os.path.join(WORK, "relay.key")
    relay, port = start_relay(key_file=key_file)
    proxy = DelayingProxy(port)
    try:
        via = "127.0.0.1:%d" % proxy.port
        host = game("host", ["--keys", script, "--host", via])
        code = room_code("host")
        script_played(script)
        guest = game("guest", ["--join", code + "@" + via, "--keys", guest_keys])
        heard("seat 1: guest")
        watcher = game("watcher", ["--watch", code + "@" + via])
        # Both in the room (the host hears of each), then the faults.
        deadline = time.time() + 30
        while read(os.path.join(WORK, "host.err")).count("seat ") < 2 and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        proxy.drop()  # the host's, the guest's and the watcher's connections, mid-game
        time.sleep(1.0)
        relay.kill()  # and the relay itself, started again on its port
        relay.wait()
        time.sleep(0.5)
        relay, _ = start_relay(port, key_file)
        statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"), (watcher, "watcher"))]
        check(statuses == [0, 0, 0], "host, guest and watcher end with status 0: %s" % statuses)
        for name in ("guest", "watcher"):
            same_as_host(name)
        for name in ("host", "guest", "watcher"):
            check("back at the relay" in read(os.path.join(WORK, name + ".err")), name + " came back")
    finally:
        proxy.stop()
        relay.kill()
        relay.wait()


def restart():
    script = host_script()
    guest_keys = os.path.join(WORK, "guest.keys")
    with open(guest_keys, "w") as f:
        f.write("@poll+3000 q\n" + "@poll+300 q\n" * 20)
    key_file = os.path.join(WORK, "relay.key")
    relay, port = start_relay(key_file=key_file)
    try:
        here = "127.0.0.1:%d" % port
        host = game("host", ["--keys", script, "--host", here])
        code = room_code("host")
        script_played(script)
        guest = game("guest", ["--join", code + "@" + here, "--keys", guest_keys])
        heard("seat 1: guest")
        watcher = game("watcher", ["--watch", code + "@" + here])
        deadline = time.time() + 30
        while read(os.path.join(WORK, "host.err")).count("seat ") < 2 and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        relay.send_signal(signal.SIGTERM)
        check(relay.wait(timeout=20) == 0, "the relay sent SIGTERM ends with status 0")
        relay, _ = start_relay(port, key_file)
        statuses = [wait(p, n) for p, n in ((host, "host"), (guest, "guest"), (watcher, "watcher"))]
        check(statuses == [0, 0, 0], "host, guest and watcher end with status 0: %s" % statuses)
        for name in ("guest", "watcher"):
            same_as_host(name)
        for name in ("host", "guest", "watcher"):
            check("back at the relay" in read(os.path.join(WORK, name + ".err")), name + " came back")
        check("the relay is stopping" in read(os.path.join(WORK, "host.err")), "the host was told the relay stopped")
    finally:
        relay.kill()
        relay.wait()


def idle():
    """A host whose script runs out with only watchers in the room has no guest to wait
    for: its polls go by at the virtual clock's pace to the idle stop (status 3), and
    every follower, the late one too, ends with the host's status and outputs."""
    script = host_script()
    relay, port = start_relay()
    try:
        here = "127.0.0.1:%d" % port
        host = game("host", ["--keys", script, "--host", here])
        code = room_code("host")
        watcher = game("watcher", ["--watch", code + "@" + here, "--type", "q"])
        statuses = [wait(host, "host"), wait(watcher, "watcher")]
        check(statuses == [3, 3], "host and watcher end with the idle stop's status 3: %s" % statuses)
        late = game("late", ["--watch", code + "@" + here])
        check(wait(late, "late watcher") == 3, "the late watcher ends with status 3 too")
        for name in ("watcher", "late"):
            same_as_host(name)
        check("seat 1: watcher" in read(os.path.join(WORK, "host.err")), "the host heard its watcher")
    finally:
        relay.kill()
        relay.wait()


def burst():
    """Keys the guest typed together reach the host's buffer together: the help page's
    19 keys fill the 15-key buffer on the host as they did at one keyboard, and the
    host's recording of them is the one-keyboard visit's, step for step."""
    host_script()
    lines = read(os.path.join(WORK, "canon.rec")).splitlines()
    cut = max(i for i, line in enumerate(lines) if re.match(r"@wait\S* <Space>x", line))
    script = os.path.join(WORK, "host.keys")
    with open(script, "w") as f:
        f.write("\n".join(lines[:cut]) + "\n")
    relay, port = start_relay()
    try:
        here = "127.0.0.1:%d" % port
        host = game("host", ["--keys", script, "--host", here])
        code = room_code("host")
        guest = game("guest", ["--join", code + "@" + here, "--type", "@wait <Space>" + "x" * 18, "--type", "@poll q"])
        statuses = [wait(host, "host"), wait(guest, "guest")]
        check(statuses == [0, 0], "host and guest end with status 0: %s" % statuses)
        unpaced = lambda text: [re.sub(r"~[0-9.]+", "", line) for line in text.splitlines()]
        hosted = unpaced(read(os.path.join(WORK, "host.rec")))
        # The guest's q comes when it comes: the polls before it are its own.
        check(hosted[:-1] == unpaced("\n".join(lines))[:-1],
              "the host recorded the burst as one keyboard did:\n%s" % "\n".join(hosted[cut - 1:]))
        same_as_host("guest")
    finally:
        relay.kill()
        relay.wait()


def seats():
    """The host gives its orders to the room on standard input: a watcher made the
    second player (the guest before it, a watcher), a follower sent away, and a line
    that is no order answered with what the room takes."""
    script = host_script()
    relay, port = start_relay()
    processes = []
    try:
        here = "127.0.0.1:%d" % port
        host = game("host", ["--keys", script, "--host", here], stdin=subprocess.PIPE)
        processes.append(host)
        code = room_code("host")
        first = game("first", ["--join", code + "@" + here])
        processes.append(first)
        heard("seat 1: guest")
        second = game("second", ["--watch", code + "@" + here])
        processes.append(second)
        heard("seat 2: watcher")
        host.stdin.write("promote 2\n")
        host.stdin.flush()
        heard("the host made you the second player", name="second")
        heard("the host made you a watcher", name="first")
        host.stdin.write("kick 1\n")
        host.stdin.write("shoot 2\n")
        host.stdin.flush()
        check(wait(first, "the follower sent away") == 5, "a follower sent away ends with status 5")
        heard('the room takes "promote SEAT" and "kick SEAT"')
        check(host.poll() is None and second.poll() is None, "the host and its new guest play on")
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        relay.kill()
        relay.wait()


def one_line(process_args, want_status, want_text):
    run = subprocess.run([GLOAMWICK, "--headless", "--data", DATA] + process_args, capture_output=True, text=True,
                         timeout=LIMIT)
    lines = run.stderr.strip().splitlines()
    check(run.returncode == want_status, "%s ends with %d, not %d" % (process_args, want_status, run.returncode))
    check(len(lines) == 1 and want_text in run.stderr,
          "%s says one line with %r: %r" % (process_args, want_text, run.stderr))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refusals():
    relay, port = start_relay()
    try:
        here = "127.0.0.1:%d" % port
        one_line(["--join", "HKLM-ORTU-WXYH@" + here], 5, "no room HKLM-ORTU-WXYH")
        one_line(["--watch", "HKLMORTUWXYH@127.0.0.1:%d" % free_port()], 5, "cannot reach the relay")
        one_line(["--host", "127.0.0.1:%d" % free_port()], 5, "cannot reach the relay")
        one_line(["--join", "HELLO@" + here], 2, "--join wants a room code")
        one_line(["--host", "--join", "HKLMORTUWXYH"], 2, "one at a time")
        one_line(["--listen", "127.0.0.1:0"], 2, "--listen is for")
        # Other data cannot play together: refused at the join.
        other = os.path.join(WORK, "other-data")
        shutil.rmtree(other, ignore_errors=True)
        shutil.copytree(DATA, other)
        with open(os.path.join(other, "HELPME"), "a") as f:
            f.write("\nchanged\n")
        host = game("host", ["--host", here, "--type", "n"])
        code = room_code("host")
        run = subprocess.run([GLOAMWICK, "--headless", "--data", other, "--join", code + "@" + here],
                             capture_output=True, text=True, timeout=LIMIT)
        check(run.returncode == 5 and "cannot play together" in run.stderr,
              "other data is refused at the join: %d %r" % (run.returncode, run.stderr))
        host.kill()
        host.wait()
    finally:
        relay.kill()
        relay.wait()


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    {"visit": visit, "faults": faults, "idle": idle, "burst": burst, "seats": seats, "refusals": refusals,
     "restart": restart}[CASE]()
    print("%s: %s" % (CASE, "ok" if not failures else "%d failed" % len(failures)))
    sys.exit(1 if failures else 0)
