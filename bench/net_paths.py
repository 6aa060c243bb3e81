#!/usr/bin/env python3
"""Playing together over real network paths: the NetPath test's visit (a headless host,
guest and watcher, each in a network namespace of its own, a relay in another, joined
through VDE switches with a wirefilter on each player's path; see
tests/netpath/netpath.py) played at 50, 150 and 300 ms round trip between each player
and the relay (jitter a fifth of it), then through partitions of 5, 30 and 70 seconds
between the guest and the relay and between the host and the relay, at 150 ms.

    sudo bench/net_paths.py [--build DIR] [--only delays|partitions] [--keep DIR]

For each delay (a visit without a partition):
  guest key to host        a guest's key to the host's screen: the guest's round trip
                           less the host's step to the guest's screen (medians)
  guest key to guest       a guest's key to its own screen: key sent to its step typed
                           there (in-process, GLOAM_NET_STATS, as bench/net_latency.py)
  host step to guest       a step typed on the host's screen to the guest's: when the
                           same line appeared in each one's recording (all copies are on
                           one machine, so one clock)
  late watcher catch-up    a watcher that comes after the guest's keys: from its start
                           to its recording holding every step the host had then
For each partition: the statuses, whether every copy ends as the host did, and what the
guest's player read on standard error and when (seconds from the partition's start),
with how long after the partition ended the keys the guest typed during it reached the
host's screen.

Needs root (namespaces); every namespace, switch, filter and process it makes is
removed when it ends. A report, not a test: the checks that fail are listed, and it
exits 1 if any did.
"""
import argparse
import os
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "netpath"))
import netpath  # noqa: E402
import paths  # noqa: E402

pt = paths.pt


def ms(seconds):
    return "%6.0f ms" % (seconds * 1000) if seconds is not None else "      -"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", choices=("delays", "partitions"))
    parser.add_argument("--keep", help="a folder for the runs' outputs, kept")
    args = parser.parse_args()
    why = netpath.why_not()
    if why:
        print("cannot run: " + why)
        return 2
    work = args.keep or tempfile.mkdtemp(prefix="net-paths-")
    quiet = lambda *a: None
    failed = []
    try:
        def run(name, round_trip, cut):
            folder = os.path.join(work, name)
            os.makedirs(folder, exist_ok=True)
            pt.configure(os.path.join(args.build, "gloamwick"),
                         os.path.join(args.build, "src", "relay", "gloamwick-relay"), ROOT, folder)
            before = len(pt.failures)
            figures = paths.play(round_trip, cut=cut, log=quiet)
            figures["failed"] = pt.failures[before:]
            failed.extend("%s: %s" % (name, f) for f in figures["failed"])
            return figures

        if args.only != "partitions":
            print("%-10s %-22s %-22s %-22s %s" % ("round trip", "guest key to host", "guest key to guest",
                                                   "host step to guest", "late watcher catch-up"))
            for round_trip in (50, 150, 300):
                f = run("delay-%d" % round_trip, round_trip, None)
                trip = f.get("guest_round_trip")
                h2g = f.get("host_step_to_guest") or []
                h50, h99 = paths.percentile(h2g, 0.5), paths.percentile(h2g, 0.99)
                to_host = trip[0] - h50 if trip and h50 is not None else None
                print("%-10s %-22s %-22s %-22s %s%s" % (
                    "%d ms" % round_trip, "p50 " + ms(to_host),
                    "p50 %s p99 %s" % (ms(trip[0]), ms(trip[1])) if trip else "-",
                    "p50 %s p99 %s" % (ms(h50), ms(h99)),
                    ms(f.get("watcher_catch_up")).strip(),
                    "   (%d failed)" % len(f["failed"]) if f["failed"] else ""), flush=True)
        if args.only != "delays":
            cases = [(150, ("guest", 5)), (50, ("guest", 5)), (300, ("guest", 5)), (150, ("guest", 30)),
                     (150, ("guest", 70)), (150, ("host", 5)), (150, ("host", 30)), (150, ("host", 70))]
            for round_trip, cut in cases:
                who, seconds = cut
                f = run("cut-%s-%d-at-%d" % (who, seconds, round_trip), round_trip, cut)
                print("\n%d s between the %s and the relay, at %d ms: statuses %s; %s" % (
                    seconds, who, round_trip, f.get("statuses"),
                    "every check held" if not f["failed"] else "FAILED: " + "; ".join(f["failed"])))
                events = [(at, "guest: " + line) for at, line in f.get("guest_read", [])]
                if "healed_at" in f:
                    events.append((f["healed_at"], "(the partition ends)"))
                for at, line in sorted(events, key=lambda e: e[0]):
                    print("  %6.2f s  %s" % (at, line))
                if f.get("held_at_host_after_heal"):
                    print("  keys typed during it reached the host's screen %s s after it ended" %
                          ", ".join("%.2f" % t for t in f["held_at_host_after_heal"]))
                sys.stdout.flush()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("\nfailed checks:\n  " + "\n  ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
