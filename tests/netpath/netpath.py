"""Real network paths for the play-together tests: a network namespace for the relay
and one for each player, each player's joined to the relay's through two VDE switches
with a wirefilter between them (the delay and its jitter: the kernel here has no
netem), and partitions made with nftables inside a player's namespace.

    relay ns --tap-- hub switch --wirefilter-- X switch --tap-- X ns   (X: host, guest, watcher)

A round trip of R ms between a player and the relay is R/2 ms each way, give or take
R/10 (jitter of a fifth of the round trip), with the packets' order kept, as on a
real path. A partition drops every packet between a player and the relay, both
ways, without a word (no reset): what a player's connection meets when a router on
the way goes.

Everything a run makes is named with a prefix of its own (`gwnp` and four hex
digits): namespaces, taps, the folder of the switches' sockets under /run. The
switches, filters and taps are children that die with the process that made them
(PR_SET_PDEATHSIG), and Paths.down() removes the rest; a run killed with SIGKILL
leaves only empty namespaces and a folder, which the next run removes before it
starts (a run's folder names the process that owns it).
"""
import ctypes
import os
import secrets
import shutil
import signal
import subprocess
import time

PREFIX = "gwnp"
RUN_DIR = "/run/gloamwick-netpath"
SUBNET = "10.77.0."
ADDRESSES = {"relay": SUBNET + "1", "host": SUBNET + "2", "guest": SUBNET + "3", "watcher": SUBNET + "4"}
PLAYERS = ("host", "guest", "watcher")

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def why_not():
    """Why namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root (this runs as uid %d)" % os.geteuid()
    for tool in ("ip", "vde_switch", "vde_plug2tap", "wirefilter", "nft"):
        if not shutil.which(tool):
            return "%s is not installed (Debian's vde2 and nftables)" % tool
    if not os.path.exists("/dev/net/tun"):
        return "there is no /dev/net/tun"
    name = "%s%s-try" % (PREFIX, secrets.token_hex(2))
    made = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True)
    if made.returncode != 0:
        return "ip netns add failed: " + made.stderr.strip()
    subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return None


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _namespaces():
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return [line.split()[0] for line in listed.splitlines() if line.strip()]


def _remove_namespace(name):
    # Whatever still runs inside it goes first (a copy of the game, the relay).
    pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    subprocess.run(["ip", "netns", "del", name], capture_output=True)


def remove_stale():
    """Removes what runs killed before they could clean up left behind: namespaces
    and folders whose owning process is gone."""
    owners = {}
    if os.path.isdir(RUN_DIR):
        for run in os.listdir(RUN_DIR):
            try:
                with open(os.path.join(RUN_DIR, run, "owner")) as f:
                    owners[run] = int(f.read())
            except (OSError, ValueError):
                owners[run] = None
    for name in _namespaces():
        if not name.startswith(PREFIX):
            continue
        run = name.split("-")[0]
        owner = owners.get(run)
        if owner is None or not _alive(owner):
            _remove_namespace(name)
    for run, owner in owners.items():
        if owner is None or not _alive(owner):
            shutil.rmtree(os.path.join(RUN_DIR, run), ignore_errors=True)


class Paths:
    """The four namespaces and the paths between them, made by up() and removed by
    down() (also at SIGTERM, SIGINT and SIGHUP, which end the run through its finally
    blocks)."""

    def __init__(self, round_trip_ms=0, log=None):
        self.run = PREFIX + secrets.token_hex(2)
        self.dir = os.path.join(RUN_DIR, self.run)
        self.round_trip_ms = round_trip_ms
        self.children = []
        self.cut_from = set()
        self.log = log or (lambda *a: None)

    def ns(self, who):
        return "%s-%s" % (self.run, who)

    def within(self, who):
        """The command prefix that runs a program inside WHO's namespace."""
        return ["ip", "netns", "exec", self.ns(who)]

    def _child(self, args, **popen):
        process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent, **popen)
        self.children.append(process)
        return process

    def _switch(self, name):
        sock = os.path.join(self.dir, name)
        # Its standard input stays open: a switch in the foreground ends at its end.
        self._child(["vde_switch", "-s", sock, "-n", "8"])
        deadline = time.time() + 5
        while not os.path.exists(os.path.join(sock, "ctl")) and time.time() < deadline:
            time.sleep(0.01)
        if not os.path.exists(os.path.join(sock, "ctl")):
            raise RuntimeError("vde_switch %s did not start" % name)
        return sock

    def _sh(self, who, *args):
        run = subprocess.run(self.within(who) + list(args), capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("%s in %s: %s" % (" ".join(args), who, run.stderr.strip()))

    def _tap(self, who, sock):
        tap = "%s-%s" % (self.run, who[0])
        self._child(self.within(who) + ["vde_plug2tap", "-s", sock, tap])
        deadline = time.time() + 5
        while time.time() < deadline:
            if subprocess.run(self.within(who) + ["ip", "link", "show", tap], capture_output=True).returncode == 0:
                break
            time.sleep(0.01)
        self._sh(who, "ip", "addr", "add", ADDRESSES[who] + "/24", "dev", tap)
        self._sh(who, "ip", "link", "set", tap, "up")
        self._sh(who, "ip", "link", "set", "lo", "up")

    def up(self):
        remove_stale()
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "owner"), "w") as f:
            f.write(str(os.getpid()))
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._on_signal)
        for who in ("relay",) + PLAYERS:
            subprocess.run(["ip", "netns", "add", self.ns(who)], check=True, capture_output=True)
        hub = self._switch("hub")
        self._tap("relay", hub)
        one_way = self.round_trip_ms / 2.0
        for who in PLAYERS:
            sock = self._switch(who)
            filter_args = ["wirefilter", "-v", "%s:%s" % (sock, hub)]
            if one_way > 0:
                # Each way, R/2 give or take R/10: a round trip of R give or take R/5.
                filter_args += ["-d", "%d+%d" % (round(one_way), round(self.round_trip_ms / 10.0))]
            self._child(filter_args)
            self._tap(who, sock)
        self.log("paths %s up: %d ms round trip between each player and the relay" % (self.run, self.round_trip_ms))
        return self

    def _on_signal(self, signum, frame):
        # Once: a signal sent to the whole group (as `timeout` sends it) comes twice,
        # and the second must not cut the cleanup short.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        raise SystemExit(128 + signum)

    def cut(self, who):
        """Every packet between WHO and the relay dropped, both ways, from now on."""
        relay = ADDRESSES["relay"]
        rules = ("table inet gwnp_cut {\n"
                 "  chain in { type filter hook input priority 0; ip saddr %s drop; }\n"
                 "  chain out { type filter hook output priority 0; ip daddr %s drop; }\n"
                 "}\n" % (relay, relay))
        subprocess.run(self.within(who) + ["nft", "-f", "-"], input=rules, text=True, check=True, capture_output=True)
        self.cut_from.add(who)

    def heal(self, who):
        subprocess.run(self.within(who) + ["nft", "delete", "table", "inet", "gwnp_cut"], check=True,
                       capture_output=True)
        self.cut_from.discard(who)

    def down(self):
        for who in ("relay",) + PLAYERS:
            _remove_namespace(self.ns(who))
        for process in self.children:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.children.clear()
        shutil.rmtree(self.dir, ignore_errors=True)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)

    def __enter__(self):
        try:
            return self.up()
        except BaseException:
            self.down()
            raise

    def __exit__(self, *exc):
        self.down()
