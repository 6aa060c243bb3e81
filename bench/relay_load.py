#!/usr/bin/env python3
"""Load on one gloamwick-relay: ROOMS rooms of a host, a guest and a watcher at a
player's pace, all on 127.0.0.1. Reports the relay's processor time, its memory a room
and the latency it adds from a host's step to the watcher and the guest, p50 and p99.

    bench/relay_load.py build/src/relay/gloamwick-relay [--rooms 1000] [--seconds 30] [--workers N]

Each host sends a step (a comment line carrying its send time) 2 times a second and a
count of polls 10 times a second; each guest sends a key once a second. The latency is
measured on this machine's clock from the host's send to the follower's receipt, so it
includes this script's own delays; the figure is an upper bound of the relay's.
A benchmark, not a test: it reports figures and asserts nothing.
"""
import argparse
import asyncio
import base64
import os
import random
import re
import resource
import socket
import struct
import subprocess
import sys
import time

COMPAT = "bench+0000000000000000"


class Ws:
    """The few parts of a WebSocket client a bench needs: text frames, masked."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    @classmethod
    async def connect(cls, port):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        writer.write(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: %r" % head[:80])
        return cls(reader, writer)

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
        self.writer.write(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    async def recv(self):
        b0, b1 = await self.reader.readexactly(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", await self.reader.readexactly(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", await self.reader.readexactly(8))[0]
        data = await self.reader.readexactly(n)
        if b0 & 0x0F == 0x8:
            raise ConnectionError("closed")
        return data.decode()


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


async def room(port, seconds, latencies, started, stop):
    host = await Ws.connect(port)
    host.send("GW/1 host " + COMPAT)
    code = re.match(r"GW/1 room (\w+) ", await host.recv()).group(1)
    guest = await Ws.connect(port)
    guest.send("GW/1 join %s %s 0" % (code, COMPAT))
    watcher = await Ws.connect(port)
    watcher.send("GW/1 watch %s %s 0" % (code, COMPAT))
    started.append(1)

    async def follow(ws):
        try:
            while True:
                text = await ws.recv()
                m = re.match(r"GW/1 step \d+ \S+ # sent (\d+\.\d+)", text)
                if m and not stop.is_set():
                    latencies.append(time.time() - float(m.group(1)))
        except (ConnectionError, asyncio.IncompleteReadError):
            pass

    async def drain_host():
        try:
            while True:
                await host.recv()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass

    tasks = [asyncio.ensure_future(follow(guest)), asyncio.ensure_future(follow(watcher)),
             asyncio.ensure_future(drain_host())]
    await asyncio.sleep(random.uniform(0, 1))
    seq, tick = 0, 0
    while not stop.is_set():
        if tick % 5 == 0:
            host.send("GW/1 step %d - # sent %.6f" % (seq, time.time()))
            seq += 1
        else:
            host.send("GW/1 polls %d %d" % (seq, tick))
        if tick % 10 == 0:
            guest.send("GW/1 key a")
        tick += 1
        await asyncio.sleep(0.1)
    for ws in (host, guest, watcher):
        ws.writer.close()
    for t in tasks:
        t.cancel()


async def worker_async(port, rooms_wanted, seconds):
    """One worker's share of the rooms: opens them, says `ready`, keeps them at pace,
    measures for `seconds` after `go` on its standard input, then prints the latencies."""
    latencies, started = [], []
    stop = asyncio.Event()
    rooms = [asyncio.ensure_future(room(port, seconds, latencies, started, stop)) for _ in range(rooms_wanted)]
    deadline = time.time() + 60
    while len(started) < rooms_wanted and time.time() < deadline:
        await asyncio.sleep(0.1)
    print("ready %d" % len(started), flush=True)
    await asyncio.get_event_loop().run_in_executor(None, sys.stdin.readline)
    latencies.clear()
    await asyncio.sleep(seconds)
    measured = list(latencies)
    stop.set()
    await asyncio.gather(*rooms, return_exceptions=True)
    print("latencies " + " ".join("%.6f" % x for x in measured), flush=True)


def run(args, relay):
    share = [args.rooms // args.workers + (1 if i < args.rooms % args.workers else 0) for i in range(args.workers)]
    workers = [subprocess.Popen([sys.executable, __file__, "--worker", str(args.port), str(n), str(args.seconds)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, preexec_fn=more_files)
               for n in share]
    rss_before = rss_kib(relay.pid)
    opened = sum(int(w.stdout.readline().split()[1]) for w in workers)
    time.sleep(2)  # every room at pace
    cpu0, t0 = cpu_seconds(relay.pid), time.time()
    for w in workers:
        w.stdin.write("go\n")
        w.stdin.flush()
    time.sleep(args.seconds)
    cpu1, t1 = cpu_seconds(relay.pid), time.time()
    rss_after = rss_kib(relay.pid)
    lat = []
    for w in workers:
        line = w.stdout.readline().split()
        lat += [float(x) for x in line[1:]]
        w.wait(60)
    lat.sort()
    print("rooms: %d of %d open, each a host, a guest and a watcher (%d client processes)"
          % (opened, args.rooms, args.workers))
    print("relay processor: %.1f%% of one core over %.0f s" % (100 * (cpu1 - cpu0) / (t1 - t0), t1 - t0))
    print("relay memory: %.0f KiB resident before, %.0f KiB with the rooms: %.1f KiB a room"
          % (rss_before, rss_after, (rss_after - rss_before) / max(1, opened)))
    if lat:
        p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
        print("step from host to follower: %d measured, p50 %.2f ms, p99 %.2f ms (the clients' own delays"
              " included)" % (len(lat), p(0.50), p(0.99)))


def more_files():
    """Three connections a room on each side: lift the soft limit of open files."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main():
    more_files()
    if sys.argv[1:2] == ["--worker"]:
        asyncio.run(worker_async(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("relay")
    parser.add_argument("--rooms", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--workers", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    args = parser.parse_args()
    relay = subprocess.Popen([args.relay, "--listen", "127.0.0.1:0", "--max-rooms", str(args.rooms + 10)],
                             stdout=subprocess.PIPE, text=True, preexec_fn=more_files)
    try:
        args.port = int(re.search(r":(\d+)", relay.stdout.readline()).group(1))
        run(args, relay)
    finally:
        relay.terminate()
        relay.wait(10)


if __name__ == "__main__":
    main()
