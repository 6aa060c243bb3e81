#!/usr/bin/env python3
"""The releases and the version agree everywhere they are shown.

NEWS.md tells the same releases as the metainfo's <releases>, version for version
and date for date, newest first; the newest is what --version prints and what the
manual pages carry in their title line.

Usage: releases.py SOURCE_ROOT GLOAMWICK MAN_DIR
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def version_key(version):
    return [int(part) for part in version.split(".")]


def main():
    root, binary, man_dir = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    failures = []
    metainfo = ET.parse(root / "dist/io.github.gloamwick.gloamwick.metainfo.xml").getroot()
    listed = [(r.get("version"), r.get("date")) for r in metainfo.iter("release")]
    news = re.findall(r"^## (\S+) \((\d{4}-\d\d-\d\d)\)$", (root / "NEWS.md").read_text(encoding="utf-8"), re.M)
    if not listed:
        failures.append("the metainfo lists no release")
    if news != listed:
        failures.append(f"NEWS.md tells the releases {news}, the metainfo {listed}")
    for newer, older in zip(listed, listed[1:]):
        if version_key(newer[0]) <= version_key(older[0]) or newer[1] < older[1]:
            failures.append(f"the metainfo's release {newer} comes before the older {older}")
    if listed:
        version, date = listed[0]
        said = subprocess.run([binary, "--version"], capture_output=True, text=True).stdout.strip()
        if said != f"Gloamwick {version}":
            failures.append(f"--version says {said!r}, the newest release is {version}")
        for page in ("gloamwick.6", "gloamwick-picture.1", "gloamwick-relay.1"):
            title = next((line for line in (man_dir / page).read_text().splitlines() if line.startswith(".TH ")), "")
            if f' {date} "Gloamwick {version}" ' not in title:
                failures.append(f"{page}'s title line is not of {version} on {date}: {title}")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print(f"releases: {len(listed)} in NEWS.md and the metainfo alike; the program and its manuals are {listed[0][0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
