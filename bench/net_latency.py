#!/usr/bin/env python3
"""Key to screen for a guest on loopback: how long a key the guest types takes to come
back from the host and show on the guest's own copy, through gloamwick-relay on
127.0.0.1.

    bench/net_latency.py [--keys N] [--build DIR]

A headless host plays up to the first name entry of the crypt game and leaves the
line to its guest. Then, one guest at a time:

- a headless guest types N keys from its key script (a letter, then Backspace, so
  every key changes the line), each sent once its copy has caught up with the host's
  step before; figure: from the key sent to the host's step carrying it typed into
  the guest's copy (in-process, the real clock, GLOAM_NET_STATS);
- a window guest under a virtual X server, typed at with xdotool (a key every 60 ms);
  figures: the same, and from the key's event in the guest's window to the next
  frame the window shows after the step came back (in-process, GLOAM_DESKTOP_STATS).

Prints p50/p99 for each, and one display refresh (60 Hz) to compare with. A report,
not a test: figures on a shared machine vary.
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
DATA = os.path.join(ROOT, "assets")
LIMIT = 120
HOST_SCRIPT = ["y", "x", "<Esc>", "<Esc>", "<Esc>", "@poll c"]


def wait_for(what, test, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit("timed out waiting for " + what)


def read(path):
    with open(path) as f:
        return f.read()


def start_display(work):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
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
    env = dict(os.environ, DISPLAY=":" + number.decode().strip(), SDL_AUDIODRIVER="dummy",
               HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"))
    return server, env


def host(gloamwick, relay, work, name):
    out = os.path.join(work, name + ".out")
    command = [gloamwick, "--headless", "--data", DATA, "--host", relay]
    for step in HOST_SCRIPT:
        command += ["--type", step]
    process = subprocess.Popen(command, stdout=open(out, "w"), stderr=open(os.path.join(work, name + ".err"), "w"))
    code = wait_for("the room", lambda: (re.search(r"^room: (\S+)$", read(out), re.M) or [None, None])[1])
    return process, code


def figures(text, pattern):
    m = re.search(pattern + r": (\d+) keys, p50 ([\d.]+) ms, p99 ([\d.]+) ms, worst ([\d.]+) ms", text)
    return (int(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4))) if m else None


def report(label, found):
    if not found:
        print("%-58s no figures" % label)
        return
    keys, p50, p99, worst = found
    print("%-58s %4d keys  p50 %6.2f ms  p99 %6.2f ms  worst %6.2f ms" % (label, keys, p50, p99, worst))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--keys", type=int, default=100)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    keys = max(2, min(args.keys, 1000))
    gloamwick = os.path.join(args.build, "gloamwick")
    relay_bin = os.path.join(args.build, "src", "relay", "gloamwick-relay")
    work = tempfile.mkdtemp(prefix="net-latency-")
    relay = subprocess.Popen([relay_bin, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    processes = [relay]
    display = None
    try:
        here = re.search(r"listening on (127\.0\.0\.1:\d+)", relay.stdout.readline()).group(1)
        stats = dict(os.environ, GLOAM_NET_STATS="1")
        steps = [("a" if i % 2 == 0 else "<Backspace>") for i in range(keys)]

        # A headless guest.
        first, code = host(gloamwick, here, work, "host1")
        processes.append(first)
        command = [gloamwick, "--headless", "--data", DATA, "--join", code + "@" + here]
        for step in steps:
            command += ["--type", step]
        guest = subprocess.run(command, env=stats, capture_output=True, text=True, timeout=LIMIT)
        first.terminate()
        first.wait(timeout=LIMIT)
        report("headless guest: key sent to its step typed", figures(guest.stderr, "guest key to its step typed here"))

        # A window guest.
        if not (shutil.which("Xvfb") and shutil.which("xdotool")):
            print("window guest: skipped (needs Xvfb and xdotool)")
            return 0
        display, env = start_display(work)
        env.update(GLOAM_NET_STATS="1", GLOAM_DESKTOP_STATS="1")
        second, code = host(gloamwick, here, work, "host2")
        processes.append(second)
        err = os.path.join(work, "window.err")
        window = subprocess.Popen([gloamwick, "--data", DATA, "--join", code + "@" + here], env=env,
                                  stdout=subprocess.DEVNULL, stderr=open(err, "w"))
        processes.append(window)
        def playing():
            for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gloamwick"], env=env,
                                      capture_output=True, text=True).stdout.split():
                title = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True, text=True)
                if title.stdout.strip().endswith("playing"):
                    return wid
            return None
        wid = wait_for("the window's title", playing)
        time.sleep(1)  # caught up with the host's steps so far
        names = ["a" if i % 2 == 0 else "BackSpace" for i in range(keys)]
        for name in names:
            subprocess.run(["xdotool", "key", "--window", wid, name], env=env, timeout=20)
            time.sleep(0.06)
        time.sleep(1)
        window.terminate()
        window.wait(timeout=LIMIT)
        second.terminate()
        second.wait(timeout=LIMIT)
        text = read(err)
        report("window guest: key sent to its step typed", figures(text, "guest key to its step typed here"))
        report("window guest: key event to the frame that shows it", figures(text, "desktop: key to screen"))
        refresh = re.search(r"refresh ([\d.]+) Hz", text)
        hz = float(refresh.group(1)) if refresh else 60.0
        print("one display refresh: %.2f ms (%.1f Hz)" % (1000.0 / hz, hz))
        return 0
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        if display:
            display.terminate()
            display.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
