#!/usr/bin/env python3
"""Playing together over real network paths: the four-game visit of the NetPlay tests
(tests/net_play/play_together.py, whose helpers this imports) played by a headless
host, a guest and a watcher, each in a network namespace of its own, through a relay
in another, with a delay and jitter on every path and a partition between one player
and the relay (tests/netpath/netpath.py makes them).

    paths.py GLOAMWICK RELAY SOURCE_DIR WORK_DIR {short,host-away}

short      150 ms round trip (jitter 30 ms) and a 5-second partition between the guest
           and the relay, in which the guest types four keys: the copies end as the host
           did (status 0, the same outputs, no mismatch), the guest was told of the drop
           and that it was back, and its keys reached the host, in the order typed.
host-away  the same with the partition between the host and the relay: the guest is
           told the host is gone while it is away, and that it is back; its keys typed
           meanwhile reach the host, or its player is told they may not have.

Exits 77 (a skip) where namespaces cannot be made. bench/net_paths.py plays the whole
set (three delays, partitions of 5, 30 and 70 seconds each way) with the same play().
"""
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "net_play"))
import netpath  # noqa: E402
import play_together as pt  # noqa: E402

# Keys the menu takes and drops (it answers only c, g, l, r, h and q): distinct, so
# their order can be seen in the host's recording.
LIVE_KEYS = "abdefijkmnopstuvwxyz"
HELD_KEYS = "12345678"


class Timeline:
    """When each line of the files watched appeared (a thread polls them every
    millisecond): a recording's lines are the steps typed on that copy's screen, a
    standard error's the lines its player read."""

    def __init__(self, paths):
        self.paths = paths
        self.lines = {path: [] for path in paths}
        self.times = {path: [] for path in paths}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        sizes = {path: -1 for path in self.paths}
        while not self.stop.is_set():
            now = time.time()
            for path in self.paths:
                try:
                    size = os.stat(path).st_size
                except OSError:
                    continue
                if size == sizes[path]:
                    continue
                sizes[path] = size
                with open(path, errors="replace") as f:
                    lines = f.read().split("\n")[:-1]  # whole lines only
                for line in lines[len(self.lines[path]):]:
                    self.lines[path].append(line)
                    self.times[path].append(now)
            time.sleep(0.001)

    def count(self, path):
        return len(self.lines[path])

    def find(self, path, test, start=0):
        """The first line from `start` that passes `test`: (index, line, time) or None."""
        for i in range(start, len(self.lines[path])):
            if test(self.lines[path][i]):
                return i, self.lines[path][i], self.times[path][i]
        return None

    def wait(self, path, test, timeout, start=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.find(path, test, start)
            if found:
                return found
            time.sleep(0.002)
        return None

    def close(self):
        self.stop.set()
        self.thread.join(5)


def key_of(line):
    """The plain keys a recording's step types (`@poll+3 a`, `@poll+4 234`), without
    named keys such as <Space>."""
    text = line.split(" ", 1)[1] if line.startswith("@") and " " in line else line
    return re.sub(r"<[^>]*>", "", text)


def start_relay(paths):
    args = paths.within("relay") + [pt.RELAY, "--listen", netpath.ADDRESSES["relay"] + ":0"]
    relay = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=open(os.path.join(pt.WORK, "relay.err"), "w"),
                             text=True, preexec_fn=netpath._die_with_parent)
    line = relay.stdout.readline()
    m = re.search(r"listening on ([0-9.]+:\d+)", line)
    if not m:
        relay.kill()
        raise SystemExit("the relay did not start: %r" % line)
    return relay, m.group(1)


def percentile(values, part):
    values = sorted(values)
    return values[min(len(values) - 1, int(part * len(values)))] if values else None


def guest_script(path, live_keys, held_keys, end_after):
    """The guest's keys: LIVE_KEYS typed a few tenths of a second apart once it has caught
    up, then HELD_KEYS as steps for a wait (a copy whose stream stands still sends one
    each half second, as a player types at what the screen shows: only a partition
    stands it still at the menu), then the q that ends the visit, END_AFTER of the
    host's polls later, and more q's in case a drop took it."""
    lines = ["@poll+1000 " + LIVE_KEYS[0]] + ["@poll+400 " + k for k in LIVE_KEYS[1:live_keys]]
    lines += ["@wait " + k for k in HELD_KEYS[:held_keys]]
    lines += ["@poll+%d q" % end_after] + ["@poll+300 q"] * 20
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def play(round_trip_ms, cut=None, live_keys=10, held_keys=4, log=print):
    """The visit over paths of ROUND_TRIP_MS, with CUT = (who, seconds) a partition
    between that player and the relay once everyone is in and the guest has typed its
    live keys (the watcher comes after them, late). Returns the figures; the checks go
    to pt.failures."""
    figures = {"round_trip_ms": round_trip_ms, "cut": cut}
    script = pt.host_script()
    files = {name: os.path.join(pt.WORK, name) for name in
             ("host.rec", "guest.rec", "watcher.rec", "host.err", "guest.err", "watcher.err")}
    for path in files.values():
        if os.path.exists(path):
            os.unlink(path)
    keys = os.path.join(pt.WORK, "guest.keys")
    if os.path.exists(keys):
        os.unlink(keys)
    held_keys = held_keys if cut else 0
    guest_script(keys, live_keys, held_keys, 3000 if cut else 6000)
    processes = []
    timeline = Timeline(list(files.values()))
    paths = netpath.Paths(round_trip_ms, log=log)
    try:
        paths.up()
        relay, here = start_relay(paths)
        processes.append(relay)
        stats = dict(os.environ, GLOAM_NET_STATS="1")

        def game(name, args):
            process = pt.game(name, args, within=paths.within(name), env=stats,
                              preexec_fn=netpath._die_with_parent)
            processes.append(process)
            return process

        host = game("host", ["--keys", script, "--host", here])
        code = pt.room_code("host")
        pt.script_played(script)
        # The host's own steps; every one after them is the guest's.
        scripted = len(pt.read(script).splitlines())
        guest = game("guest", ["--join", code + "@" + here, "--keys", keys])
        pt.heard("seat 1: guest")

        # The live keys: when each showed on the host's screen and on the guest's.
        host_to_guest = []
        for letter in LIVE_KEYS[:live_keys]:
            is_key = lambda line, k=letter: k in key_of(line)
            at_host = timeline.wait(files["host.rec"], is_key, 60, scripted)
            at_guest = timeline.wait(files["guest.rec"], is_key, 60, scripted)
            pt.check(at_host and at_guest, "the guest's %s reached the host and came back" % letter)
            if not (at_host and at_guest):
                break
            host_to_guest.append(at_guest[2] - at_host[2])
        figures["host_step_to_guest"] = host_to_guest

        # A watcher who comes late: the stream so far to replay, over the same path.
        before = timeline.count(files["host.rec"])
        came = time.time()
        watcher = game("watcher", ["--watch", code + "@" + here])
        caught = timeline.wait(files["watcher.rec"], lambda line: True, 60, start=before - 1)
        pt.check(caught is not None, "the late watcher caught up with the host")
        figures["watcher_catch_up"] = caught[2] - came if caught else None
        pt.heard("seat 2: watcher")

        if cut:
            figures.update(partition(paths, timeline, files, cut, held_keys, scripted, log))
        want = {"host": 0, "guest": 0, "watcher": 0}
        if cut and cut[1] > 60 and cut[0] == "guest":
            # The guest gives up; the host waits for it to its idle stop.
            want = {"host": 3, "guest": 5, "watcher": 3}
        statuses = {name: pt.wait(process, name) for name, process in
                    (("host", host), ("guest", guest), ("watcher", watcher))}
        if cut and cut[1] > 60 and cut[0] == "host":
            # The host's own idle stop may come while it is away (its guest's keys wait
            # at the relay): whatever it is, every copy ends with it.
            want = {name: statuses["host"] for name in want}
        figures["statuses"] = statuses
        pt.check(statuses == want, "the copies end with %s: %s" % (want, statuses))
        for name in ("guest", "watcher"):
            if want[name] == want["host"] and None not in (statuses[name], statuses["host"]):
                pt.same_as_host(name)
        if want["guest"] == want["host"]:
            # Every key the guest typed reached the host once, in the order typed (but
            # those its player was told may not have).
            typed = "".join(key_of(line) for line in timeline.lines[files["host.rec"]][scripted:])
            keys_in = "".join(k for k in typed if k in LIVE_KEYS + HELD_KEYS)
            sent = LIVE_KEYS[:live_keys] + HELD_KEYS[:held_keys]
            lost = figures.get("held_lost", 0)
            pt.check(keys_in == sent or (lost and len(keys_in) == len(sent) - lost and
                                         keys_in.startswith(LIVE_KEYS[:live_keys]) and
                                         all(k in sent for k in keys_in)),
                     "the guest's keys reached the host once each, in the order typed: %s" % keys_in)
        m = re.search(r"guest key to its step typed here: (\d+) keys, p50 ([\d.]+) ms, p99 ([\d.]+) ms",
                      pt.read(files["guest.err"]))
        figures["guest_round_trip"] = (float(m.group(2)) / 1000, float(m.group(3)) / 1000) if m else None
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        timeline.close()
        paths.down()
    return figures


def partition(paths, timeline, files, cut, held_keys, scripted, log):
    """WHO cut from the relay for SECONDS. Returns what the guest's player read and when
    (seconds from the cut), and when the keys it typed meanwhile reached the host."""
    who, seconds = cut
    out = {}
    err = files["guest.err"]
    err_start = timeline.count(err)
    cut_at = time.time()
    paths.cut(who)
    log("cut %s from the relay for %d s" % (who, seconds))
    time.sleep(seconds)
    paths.heal(who)
    healed = time.time()
    log("healed after %.1f s" % (healed - cut_at))
    if held_keys and not (who == "guest" and seconds > 60):
        # The keys typed during it reach the host, in order, or the guest's player is
        # told they may not have.
        deadline = time.time() + 10
        arrived = {}
        while len(arrived) < held_keys and time.time() < deadline:
            for k in HELD_KEYS[:held_keys]:
                found = k not in arrived and timeline.find(files["host.rec"], lambda line, k=k: k in key_of(line),
                                                           scripted)
                if found:
                    arrived[k] = found
            time.sleep(0.01)
        if arrived:
            out["held_at_host_after_heal"] = [round(arrived[k][2] - healed, 2) for k in HELD_KEYS if k in arrived]
        out["held_lost"] = held_keys - len(arrived)
    time.sleep(1.0)
    out["guest_read"] = [(round(t - cut_at, 2), line) for line, t in
                         zip(timeline.lines[err][err_start:], timeline.times[err][err_start:])]
    told = sum(int(n) for _, line in out["guest_read"]
               for n in re.findall(r"the (\d+) key\(s\) typed (?:since|that) .* (?:may not have|never) reached", line))
    out["held_told_lost"] = told
    if held_keys and not (who == "guest" and seconds > 60):
        pt.check(out["held_lost"] <= told, "the %d key(s) typed during the partition that never reached the host "
                 "were said to the guest's player: %s" % (out["held_lost"], out["guest_read"]))
    out["healed_at"] = round(healed - cut_at, 2)
    return out


def short():
    figures = play(150, cut=("guest", 5))
    for what, value in sorted(figures.items()):
        print("%s: %s" % (what, value))
    read = [line for _, line in figures.get("guest_read", [])]
    pt.check(any("back" in line for line in read), "the guest was told it was back: %s" % read)


def host_away():
    figures = play(150, cut=("host", 5))
    for what, value in sorted(figures.items()):
        print("%s: %s" % (what, value))
    read = [line for _, line in figures.get("guest_read", [])]
    pt.check(any("the host is back" in line for line in read), "the guest was told the host was back: %s" % read)
    # The relay hears nothing from the host's connection and takes it for gone within
    # seconds: the guest is told while the host is still away, not once it is back.
    gone = [t for t, line in figures.get("guest_read", []) if "the host is gone" in line]
    pt.check(bool(gone) and gone[0] < figures.get("healed_at", 0),
             "the guest was told the host was gone during the partition (healed at %s s): %s" %
             (figures.get("healed_at"), figures.get("guest_read")))


def main():
    pt.configure(*sys.argv[1:5])
    case = sys.argv[5]
    why = netpath.why_not()
    if why:
        print("skipped: " + why)
        return 77
    os.makedirs(pt.WORK, exist_ok=True)
    {"short": short, "host-away": host_away}[case]()
    print("%s: %s" % (case, "ok" if not pt.failures else "%d failed" % len(pt.failures)))
    return 1 if pt.failures else 0


if __name__ == "__main__":
    sys.exit(main())
