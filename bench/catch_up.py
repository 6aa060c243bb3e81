#!/usr/bin/env python3
"""How long a follower takes to catch up with a long visit, on a relay on 127.0.0.1.

    bench/catch_up.py [--bin build/gloamwick] [--relay build/src/relay/gloamwick-relay]
                      [--visits paced,virtual] [--keep DIR]

Two visits, each a recording made headless (on the virtual clock) and then hosted:

paced    the stream a 30-minute visit on the real clock (the window, the page) makes of its
         idle menu, played in about a minute: the menu naps between its polls there, so it
         passes five times a second, about 9,000 passes in 30 minutes, and this visit holds
         as many (9,720 empty polls: 880 at each of its eleven stays at the menu), between
         the four games with the sound card, twice, and the help pages twice. Recorded
         headless, each poll is a millisecond of the virtual clock, so the recording's own
         clock says 59 s of play: it has the lines of half an hour, not its time.
virtual  a headless host's worst case on its virtual clock: the menu polls 1,000 times a
         virtual second, 900 times 2,000 polls and the help pages, 1.8 million passes, about
         30 minutes on the recording's clock.

Each visit's first lines of output say what it is: its lines, its empty polls and the
seconds its recording's clock says. For each: the host runs the recording with --host on
gloamwick-relay; then a watcher joins after the host's end (it replays the stream so far,
without pacing or sound, and ends with the host), and another joins while the host is
still running, half-way through its run. It reports the seconds and lines of each, the
watcher's lag behind the host's end, a plain headless replay of the same recording for
comparison, and whether each watcher's recording, text dump and last screen equal the
host's. It asserts nothing; every process runs under a time limit, and the relay is
stopped at the end.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT = 600  # seconds any one process may take


def paced_keys(path):
    """The four games twice (the net tests' visit), with the menu idling between them."""
    with open(os.path.join(ROOT, "tests", "net_play", "visit.keys")) as f:
        visit = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    intro, rest = visit[:5], visit[5:]
    lines = intro[:]
    # Eight games and two help visits: ten stretches of the idle menu, five passes a
    # second, 1,800 seconds in all less the games' own time.
    idle = 880
    for _ in range(2):
        for line in rest:
            m = re.match(r"^@poll ([crglh])$", line)
            lines.append("@poll+%d %s" % (idle, m.group(1)) if m else line)
    lines.append("@poll+%d q" % idle)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def virtual_keys(path):
    lines = ["n", "<Shift>", "<Shift>"]
    for _ in range(900):
        lines += ["@poll+2000 h", "@wait <Space>", "@wait <Space>", "@wait <Space>"]
    lines.append("@poll q")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


# What each visit is, as its output says.
WHAT = {
    "paced": "the stream of a 30-minute visit on the real clock (9,720 empty polls of the idle menu, "
             "the four games with the sound card twice, the help pages twice), played in about a minute",
    "virtual": "a headless host's worst case: 30 minutes of its virtual clock at the menu and the help "
               "pages (1.8 million menu passes)",
}


def run(args, **kw):
    t = time.monotonic()
    p = subprocess.run(args, timeout=LIMIT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    return p, time.monotonic() - t


def outputs(work, name):
    base = os.path.join(work, name)
    return ["--record", base + ".rec", "--dump-text", base + ".txt", "--screenshot", base + ".png"]


def same(work, a, b):
    for ext in (".rec", ".txt", ".png"):
        pa, pb = os.path.join(work, a + ext), os.path.join(work, b + ext)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            return "missing " + ext
        with open(pa, "rb") as fa, open(pb, "rb") as fb:
            if fa.read() != fb.read():
                return "differs in " + ext
    return "same"


def count_lines(path):
    with open(path) as f:
        return sum(1 for _ in f)


def start_relay(relay):
    p = subprocess.Popen([relay, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    line = p.stdout.readline()
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not m:
        p.kill()
        raise SystemExit("the relay did not start: %r" % line)
    return p, "127.0.0.1:" + m.group(1)


def room_code(out_path, process, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(out_path) as f:
            m = re.search(r"^room: ([A-Z]{4}-[A-Z]{4}-[A-Z]{4})$", f.read(), re.M)
        if m:
            return m.group(1)
        if process.poll() is not None:
            break
        time.sleep(0.005)
    raise SystemExit("the host printed no room")


def host(opts, work, name, rec, relay_at):
    """A host of `rec` in the background: (process, start time, standard output's path)."""
    out = os.path.join(work, name + ".out")
    with open(out, "w") as o, open(os.path.join(work, name + ".err"), "w") as e:
        p = subprocess.Popen([opts.bin, "--headless", "--data", opts.data, "--keys", rec, "--host", relay_at] +
                             outputs(work, name), stdout=o, stderr=e)
    return p, time.monotonic(), out


def wait(p, what):
    try:
        return p.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise SystemExit(what + " took longer than %d s" % LIMIT)


def bench(opts, work, visit):
    keys = os.path.join(work, visit + ".keys")
    rec = os.path.join(work, visit + ".rec")
    (paced_keys if visit == "paced" else virtual_keys)(keys)
    p, _ = run([opts.bin, "--headless", "--data", opts.data, "--clock", "19:00:00", "--keys", keys, "--record", rec])
    if p.returncode != 0:
        raise SystemExit("%s: the visit's recording ended with status %d: %s" % (visit, p.returncode, p.stderr))
    with open(rec) as f:
        text = f.read()
    polls = sum(int(n) for n in re.findall(r"^@poll\+(\d+)", text, re.M))
    end = re.findall(r"~([0-9.]+) ", text)
    print("%s: %s" % (visit, WHAT[visit]))
    print("  its recording: %d lines, %d empty polls, %s s on its clock" % (
        count_lines(rec), polls, end[-1] if end else "?"))

    p, replay = run([opts.bin, "--headless", "--data", opts.data, "--keys", rec] + outputs(work, visit + "-replay"))
    print("  headless replay of the recording     %8.3f s  (status %d)" % (replay, p.returncode))

    relay, relay_at = start_relay(opts.relay)
    try:
        # A watcher who joins after the host's end.
        h, started, out = host(opts, work, visit + "-host", rec, relay_at)
        code = room_code(out, h)
        status = wait(h, "the host")
        hosted = time.monotonic() - started
        print("  host on the relay                    %8.3f s  (status %d, %d lines)" %
              (hosted, status, count_lines(os.path.join(work, visit + "-host.rec"))))
        p, late = run([opts.bin, "--headless", "--data", opts.data, "--watch", code + "@" + relay_at] +
                      outputs(work, visit + "-late"))
        print("  watcher joining after the end        %8.3f s  (status %d, %d lines, %s as the host's)" %
              (late, p.returncode, count_lines(os.path.join(work, visit + "-late.rec")),
               same(work, visit + "-host", visit + "-late")))

        # A watcher who joins half-way through the host's run.
        h, started, out = host(opts, work, visit + "-host2", rec, relay_at)
        code = room_code(out, h)
        time.sleep(max(0.0, hosted / 2 - (time.monotonic() - started)))
        joined = time.monotonic()
        with open(os.path.join(work, visit + "-mid.err"), "w") as e:
            w = subprocess.Popen([opts.bin, "--headless", "--data", opts.data, "--watch", code + "@" + relay_at] +
                                 outputs(work, visit + "-mid"), stdout=subprocess.DEVNULL, stderr=e)
        hstatus = wait(h, "the host")
        host_end = time.monotonic()
        wstatus = wait(w, "the watcher")
        mid_end = time.monotonic()
        print("  watcher joining at %6.3f s of %6.3f %8.3f s  (status %d, ended %.3f s after the host, %s)" %
              (joined - started, host_end - started, mid_end - joined, wstatus, mid_end - host_end,
               same(work, visit + "-host2", visit + "-mid")))
        if hstatus != status:
            print("  (the second host ended with status %d)" % hstatus)
    finally:
        relay.kill()
        relay.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "gloamwick"))
    ap.add_argument("--relay", default=os.path.join(ROOT, "build", "src", "relay", "gloamwick-relay"))
    ap.add_argument("--data", default=os.path.join(ROOT, "assets"))
    ap.add_argument("--visits", default="paced,virtual")
    ap.add_argument("--keep", help="keep the recordings and outputs in this folder")
    opts = ap.parse_args()
    for path in (opts.bin, opts.relay):
        if not os.access(path, os.X_OK):
            raise SystemExit("catch_up: no program at " + path)
    work = opts.keep or tempfile.mkdtemp(prefix="gloamwick-catch-up-")
    os.makedirs(work, exist_ok=True)
    try:
        for visit in opts.visits.split(","):
            bench(opts, work, visit)
    finally:
        if not opts.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
