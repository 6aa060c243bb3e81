#!/usr/bin/env python3
"""The synopsis of a manual page says what the program's --help says.

gloamwick(6): every option that `gloamwick --help` lists appears in the page's
synopsis with the same value name, and has an entry under OPTIONS: the headless
line holds every option of a run; the window line the same, less --headless and
the outputs only a headless run makes; the last line --version and --help. An
option the page names that --help does not is an error too.

With --one-line (another program, such as gloamwick-relay): the first line of
the synopsis holds every option of --help but --help and --version, with the
same value names, and each has its entry under OPTIONS.

Usage: man_synopsis.py [--one-line] PROGRAM MAN_PAGE
"""
import re
import subprocess
import sys

# Outputs that only the headless backend makes: the window takes neither.
HEADLESS_ONLY = {"--screenshot-dir", "--audio-out"}


def help_options(binary):
    """{flag: value name or ''} from the Options: part of --help."""
    text = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout
    options = {}
    in_options = False
    for line in text.splitlines():
        if line.strip() == "Options:":
            in_options = True
            continue
        if in_options:
            if not line.strip():
                break
            match = re.match(r"\s+(?:-\w,)?(--[\w-]+)(?: ([A-Z][\w.]*))?", line)
            if match:
                options[match.group(1)] = match.group(2) or ""
    if not options:
        sys.exit("FAIL: found no options in --help")
    return options


def plain(roff):
    """Roff text without its font changes and escapes."""
    text = re.sub(r"\\f[BIRP]", "", roff)
    return text.replace("\\-", "-").replace("\\ ", " ").replace("\\&", "")


def synopsis_lines(page):
    """The synopsis of the page, one string a line (.br between them)."""
    text = open(page, encoding="ascii").read()
    section = re.search(r"^\.SH SYNOPSIS\n(.*?)^\.SH ", text, re.S | re.M).group(1)
    lines, current = [], []
    for line in section.splitlines():
        if line == ".br":
            lines.append(" ".join(current))
            current = []
        elif line.startswith((".ad", ".nh")):
            continue
        else:
            current.append(plain(re.sub(r"^\.B[RI]? ", "", line)).replace('"', ""))
    lines.append(" ".join(current))
    return [" ".join(line.split()) for line in lines if line.strip()]


def options_of(line):
    """{flag: value name or ''} of the bracketed options of one synopsis line."""
    return {m.group(1): m.group(2) or "" for m in re.finditer(r"\[(--[\w-]+)(?: ([A-Z][\w.]*))?", line)}


def entries_missing(told, page):
    """The options of --help without an entry under OPTIONS."""
    text = plain(open(page, encoding="ascii").read())
    return [f"{flag} has no entry under OPTIONS" for flag in told
            if not re.search(r'^\.(?:B|BI|BR) (?:-h\s*"?,\s*"?\s*)?' + re.escape(flag) + r"(?:\s|$)", text, re.M)]


def one_line(binary, page):
    told = help_options(binary)
    lines = synopsis_lines(page)
    shown = options_of(lines[0]) if lines else {}
    failures = entries_missing(told, page)
    for flag, value in told.items():
        if flag in ("--help", "--version"):
            continue
        if flag not in shown:
            failures.append(f"the synopsis lacks {flag} {value}".rstrip())
        elif shown[flag] != value:
            failures.append(f"the synopsis gives {flag} the value {shown[flag]!r}, --help {value!r}")
    for flag in shown.keys() - told.keys():
        failures.append(f"the synopsis names {flag}, which --help does not list")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print(f"man synopsis of {page}: {len(told)} options, as --help lists them")
    return 0


def main():
    if sys.argv[1] == "--one-line":
        return one_line(sys.argv[2], sys.argv[3])
    binary, page = sys.argv[1], sys.argv[2]
    told = help_options(binary)
    lines = synopsis_lines(page)
    failures = []
    if len(lines) != 3:
        sys.exit(f"FAIL: the synopsis has {len(lines)} lines, not 3: {lines}")
    window, headless, info = lines
    run_options = {flag: value for flag, value in told.items() if flag not in ("--help", "--version", "--headless")}
    expected = {
        "window": {flag: value for flag, value in run_options.items() if flag not in HEADLESS_ONLY},
        "headless": run_options,
    }
    for name, line, start in (("window", window, "gloamwick ["), ("headless", headless, "gloamwick --headless [")):
        if not line.startswith(start):
            failures.append(f"the {name} line does not start with '{start}': {line}")
        shown = options_of(line)
        for flag, value in expected[name].items():
            if flag not in shown:
                failures.append(f"the {name} line lacks {flag} {value}".rstrip())
            elif shown[flag] != value:
                failures.append(f"the {name} line gives {flag} the value {shown[flag]!r}, --help {value!r}")
        for flag in shown.keys() - expected[name].keys():
            failures.append(f"the {name} line names {flag}, which --help does not list for it")
    if not re.fullmatch(r"gloamwick --version \| --help", info):
        failures.append(f"the last line is not 'gloamwick --version | --help': {info}")
    # Every option has its entry under OPTIONS.
    failures += entries_missing(told, page)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print(f"man synopsis: {len(told)} options, as --help lists them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
