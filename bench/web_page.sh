#!/bin/bash
# Measures the web page: its weight (the WebAssembly, the JavaScript, the packed
# pictures and sounds, the page itself; raw and gzipped), the time from navigation
# to the sound question on screen, and the browser's processor use at the idle
# menu, beside the window's own figure from bench/desktop_cpu.sh on this machine;
# the length of a shared link for a game of each kind, and the time a reload takes to
# continue a long visit (CONTINUE_MINUTES of it, 30 by default).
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
for f in $(cd "$PAGE" && find . -type f | sed 's#^\./##' | sort); do
  raw=$(stat -c %s "$PAGE/$f")
  gz=$(gzip -6 -c "$PAGE/$f" | wc -c)
  total_raw=$((total_raw + raw))
  total_gz=$((total_gz + gz))
  printf '  %-24s %9d bytes raw %9d gzipped\n' "$f" "$raw" "$gz"
done
printf '  %-24s %9d bytes raw %9d gzipped (%.2f MB)\n' "everything" "$total_raw" "$total_gz" \
  "$(echo "$total_gz / 1000000" | bc -l)"

"$PYTHON3" - "$PAGE" "$IDLE_SECONDS" "$LOADS" "$ROOT/build/gloamwick" "$ROOT/assets" <<'PY'
import functools, http.server, os, shutil, statistics, subprocess, sys, tempfile, threading, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

page, idle_seconds, loads = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
gloamwick, data = sys.argv[4], sys.argv[5]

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

# A visit's recording, made headless from a key script: `lines` with the menu
# reached first.
def recorded(lines):
    folder = tempfile.mkdtemp(prefix="gloamwick-bench-keys-")
    try:
        keys, out = os.path.join(folder, "keys"), os.path.join(folder, "visit.keys")
        open(keys, "w").write("\n".join(["n", "<Shift>", "<Shift>"] + lines) + "\n")
        subprocess.run([gloamwick, "--headless", "--data", data, "--keys", keys, "--record", out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        return open(out).read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

NAMES = ["ann<Enter>", "bob<Enter>", "<Shift>"]
GAMES = {
    "Vevad Ere Dez": ["c"] + NAMES + ["a1<Enter>", "b1<Enter>", "a2<Enter>", "b2<Enter>", "a3<Enter>", "<Shift>"],
    "Zaroz Avova": ["g"] + NAMES + ["50<Enter>", "25<Enter>", "75<Enter>", "12<Enter>", "0<Enter>"],
    "Ziz Uvez Eviz": ["l"] + ["ann<Enter>", "bob<Enter>", "12<Enter>", "<Shift>"] + ["@poll+7 c"] * 4 + ["<Shift>"],
    # Left at the first spin: where a later spin stops depends on the clock.
    "Russian Roulette": ["r"] + NAMES + ["3<Enter>", "@poll+23 <Esc>"],
}
if gloamwick and os.path.exists(gloamwick):
    print("== a shared link for a game of each kind ==")
    driver, profile = browser()
    try:
        driver.get(url)
        rest(driver, 0)
        for name, lines in GAMES.items():
            text = recorded(lines + ["q"])
            packed = driver.execute_async_script(
                "var done = arguments[1]; GloamPage.pack(arguments[0]).then(done);", text)
            print("  %-17s %5d bytes of recording, a link of %4d characters (%d after the address)" % (
                name, len(text), len(url) + len("#visit=") + len(packed), len("#visit=") + len(packed)))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)

    # A long visit: every game twice, with the menu left alone between them as a
    # player leaves it: CONTINUE_MINUTES in all at the page's idle menu pace of two
    # polls a second.
    minutes = float(os.environ.get("CONTINUE_MINUTES", "30"))
    idle = "@poll+%d x" % int(minutes * 60 * 2 / 8)
    lines = []
    for _ in range(2):
        for game in GAMES.values():
            lines += [idle] + game
    text = recorded(lines)
    print("== continuing a visit of %.0f minutes after a reload (%d steps, %d bytes) ==" % (
        minutes, text.count("\n@"), len(text)))
    driver, profile = browser()
    try:
        driver.get(url)
        rest(driver, 0)
        # The page keeps its own visit as it goes away; this one has "ended".
        keep = "GloamPage.ended = true; localStorage.setItem('gloamwick.visit', arguments[0]);"
        driver.execute_script(keep, text)
        times = []
        for _ in range(3):
            driver.refresh()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and driver.execute_script(
                    "return document.getElementById('offer').hidden;"):
                time.sleep(0.02)
            driver.find_element("id", "offer-continue").click()
            took = None
            while time.monotonic() < deadline + 600 and not took:
                took = driver.execute_script("return GloamPage.replayEnded && !GloamPage.replaying ?"
                                             " GloamPage.replayEnded - GloamPage.replayStarted : 0;")
                time.sleep(0.02)
            times.append(took)
            driver.execute_script(keep, text)
        print("  caught up and handed over in %s ms (from the click on Continue)" % ", ".join(
            "%.0f" % t for t in times))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)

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
