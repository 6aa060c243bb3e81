#!/usr/bin/env python3
"""The relay out of descriptors, measured: gloamwick-relay with a table of 1,024 descriptors
(as under `ulimit -n 1024`; this script keeps its own larger), 1,100
TCP connections held to it from 20 loopback addresses (kept open by reconnecting as the
relay drops them) for SECONDS, then a real host's room. Prints the processor time the
relay used meanwhile and how long the host took to get its room. Not a test of ctest's:
its figures go to docs/network.md.

    python3 tests/net_play/descriptor_flood.py build/src/relay/gloamwick-relay [SECONDS]
"""
import base64
import os
import resource
import socket
import subprocess
import sys
import time

RELAY = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 20
FLOOD = 1100
ADDRESSES = ["127.0.0.%d" % i for i in range(2, 22)]


def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def connect(port, source):
    s = socket.socket()
    s.setblocking(False)
    s.bind((source, 0))
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s


def host_room(port):
    """A host's `host` message over a WebSocket of its own; True when a room came."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=3)
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        got = b""
        while b"\r\n\r\n" not in got:
            part = s.recv(4096)
            if not part:
                return False
            got += part
        message = b"GW/2 host flood-test"
        s.sendall(bytes([0x81, 0x80 | len(message)]) + b"\0\0\0\0" + message)
        got = got.split(b"\r\n\r\n", 1)[1]
        while len(got) < 2 + 10:
            part = s.recv(4096)
            if not part:
                return False
            got += part
        s.close()
        return got[2:12] == b"GW/2 room "
    except OSError:
        return False


resource.setrlimit(resource.RLIMIT_NOFILE, (4096, max(4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
relay = subprocess.Popen([RELAY, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024)))
port = int(relay.stdout.readline().split(":")[-1].split(",")[0])
held = [connect(port, ADDRESSES[i % len(ADDRESSES)]) for i in range(FLOOD)]
start, before = time.time(), cpu(relay.pid)
reopened = 0
while time.time() - start < SECONDS:
    time.sleep(0.2)
    for i, s in enumerate(held):
        try:
            if s.recv(1, socket.MSG_DONTWAIT) == b"":
                raise ConnectionResetError
        except BlockingIOError:
            continue
        except OSError:
            s.close()
            held[i] = connect(port, ADDRESSES[i % len(ADDRESSES)])
            reopened += 1
used = cpu(relay.pid) - before
asked = time.time()
got = False
while not got and time.time() - asked < 30:
    got = host_room(port)
took = time.time() - asked
print("%d connections held for %.0f s (%d reopened as the relay dropped them): the relay used %.2f s of "
      "processor; a real host %s after %.1f s" % (FLOOD, SECONDS, reopened, used, "got its room" if got else
                                                  "got no room", took))
for s in held:
    s.close()
relay.terminate()
relay.wait()
