#!/bin/bash
# Measures the web page: its weight (the WebAssembly, the JavaScript, the packed
# pictures and sounds, the page itself; raw and gzipped), the time from navigation
# to the sound question on screen, and the browser's processor use at the idle
# menu, beside the window's own figure from bench/desktop_cpu.sh on this machine.
# Reports figures; asserts nothing.
#
#   bench/web_page.sh [PAGE_DIR]        (default: build-web/page, as `make web-build` leaves it)
#
# Needs Debian's chromium, chromium-driver and python3-selenium; for the window's
# figure, build/gloamwick with xvfb and xdotool (skipped when they are missing).
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PAGE=${1:-$ROOT/build-web/page}
IDLE_SECONDS=${IDLE_SECONDS:-20}
LOADS=${LOADS:-5}
PYTHON3=$(test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
[ -f "$PAGE/gloamwick.wasm" ] || { echo "web_page: no page at $PAGE (make web-build)"; exit 1; }

echo "== page weight =="
total_raw=0
total_gz=0
for f in gloamwick.wasm gloamwick.js gloamwick.data index.html page.js page.css; do
  raw=$(stat -c %s "$PAGE/$f")
  gz=$(gzip -6 -c "$PAGE/$f" | wc -c)
  total_raw=$((total_raw + raw))
  total_gz=$((total_gz + gz))
  printf '  %-16s %9d bytes raw %9d gzipped\n' "$f" "$raw" "$gz"
done
printf '  %-16s %9d bytes raw %9d gzipped (%.2f MB)\n' "everything" "$total_raw" "$total_gz" \
  "$(echo "$total_gz / 1000000" | bc -l)"

"$PYTHON3" - "$PAGE" "$IDLE_SECONDS" "$LOADS" <<'PY'
import functools, http.server, os, shutil, statistics, sys, tempfile, threading, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

page, idle_seconds, loads = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=page))
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/index.html" % server.server_address[1]

def browser():
    profile = tempfile.mkdtemp(prefix="gloamwick-bench-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1024,768"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    return driver, profile

def rest(driver, keys, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = driver.execute_script("var m = window.Module && Module.webMachine; return m && m.rest && "
                                      "{rest: m.rest, frames: m.frameTimes, counts: m.counts};")
        if state and state["rest"]["keyDowns"] == keys:
            return state
        time.sleep(0.02)
    raise TimeoutError("the page did not come to rest")

def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found

def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total

def kind(pid):
    """Chromium's name for a process: browser, renderer, gpu-process, utility ..."""
    try:
        args = open("/proc/%d/cmdline" % pid).read().replace("\0", " ").split()
    except OSError:
        return "gone"
    for arg in args:
        if arg.startswith("--type="):
            return arg[len("--type="):]
    return "browser"

def measure(driver, seconds, what):
    pids = process_tree(driver.service.process.pid)
    hz = os.sysconf("SC_CLK_TCK")
    before = {pid: cpu_ticks([pid]) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    spent = time.monotonic() - start
    share = {}
    for pid in pids:
        share[kind(pid)] = share.get(kind(pid), 0) + (cpu_ticks([pid]) - before[pid]) / hz / spent * 100
    parts = ", ".join("%s %.2f%%" % (name, value) for name, value in sorted(share.items(), key=lambda i: -i[1]))
    print("  %s: %.2f%% of one core over %.0f s (%s)" % (what, sum(share.values()), spent, parts))

print("== navigation to the sound question (%d loads, each in a fresh profile) ==" % loads)
drawn, fetched = [], []
for _ in range(loads):
    driver, profile = browser()
    try:
        driver.get(url)
        state = rest(driver, 0)
        # The question is the last frame drawn before the program first rests.
        drawn.append(state["frames"][-1])
        fetched.append(driver.execute_script(
            "return Math.max.apply(null, performance.getEntriesByType('resource')"
            ".filter(function (e) { return /gloamwick\\./.test(e.name); })"
            ".map(function (e) { return e.responseEnd; }));"))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
print("  question drawn on the canvas: median %.0f ms, slowest %.0f ms after navigation began" % (
    statistics.median(drawn), max(drawn)))
print("  (the wasm, script and data all fetched by a median %.0f ms)" % statistics.median(fetched))

print("== the menu left alone ==")
driver, profile = browser()
try:
    driver.get(url)
    rest(driver, 0)
    for i, key in enumerate("n  "):
        ActionChains(driver).send_keys(key).perform()
        rest(driver, i + 1)
    time.sleep(2)
    measure(driver, idle_seconds, "the browser at the idle menu")
    # The same browser once the game has ended and what it left is swept away: what
    # Chromium costs on its own.
    ActionChains(driver).send_keys("q").perform()
    time.sleep(10)
    measure(driver, idle_seconds / 2, "the same browser on the ended page")
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
server.shutdown()
PY

echo "== the window beside it (bench/desktop_cpu.sh) =="
if [ -x "$ROOT/build/gloamwick" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  IDLE_SECONDS=$IDLE_SECONDS "$ROOT/bench/desktop_cpu.sh" 2>&1 | grep -m1 'idle menu' | sed 's/^/  window: /'
else
  echo "  skipped: needs build/gloamwick, xvfb and xdotool"
fi
