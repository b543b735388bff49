#!/usr/bin/python3
"""The desktop host against a bare Qt WebEngine window, side by side in one run.

Prints, as figures and ratios:
- start-up: from starting the program to the load event of its first view,
  the launcher (handshake with the reference service, window, the title bar
  view) against nimbo-bare-webview loading the same page from the same
  server; also the launcher's portal view, which it opens once the title bar
  page has loaded;
- the console round trip: a {"command":"walk","type":"on"} written to the
  sound boost page's console until its soundboost_info(...) answer runs in the
  page, median and 99th percentile;
- resident memory after the first view: the program's own process, and with
  the web engine's processes it started.

Run it in a display, on a build without sanitizers:
  xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 bench/desktop/host_bench.py --bin build-rel/bin
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
parser.add_argument("--runs", type=int, default=5, help="start-ups of each program")
parser.add_argument("--commands", type=int, default=1000, help="console commands for the round trip")
args = parser.parse_args()
os.environ["NIMBO_BIN_DIR"] = os.path.abspath(args.bin)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from launcher_session import Session, wait_for  # noqa: E402

TITLE = "/sound_booster/navi.html"
PORTAL = "/portal/index.html"
SOUNDBOOST = "/sound_booster/index.html"


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def loaded_at(devtools, url_part):
    """The wall-clock time of the page's load event, once it has one."""
    value = devtools.evaluate(url_part, "performance.timing.loadEventEnd")
    return value / 1000.0 if value else None


def one_start(session, start, url_part, also=None):
    """Starts a program and waits for the page's load event; returns (seconds,
    own KiB, total KiB, seconds until the page `also` has loaded or None)."""
    begun = time.time()
    process = start()
    try:
        end = wait_for(lambda: session.devtools.page(url_part) and loaded_at(session.devtools, url_part),
                       120, f"{url_part} loaded", interval=0.02)
        time.sleep(1.0)  # let the first paint settle before reading memory
        own = rss_kib(process.pid)
        total = own + sum(rss_kib(p) for p in descendants(process.pid))
        later = None
        if also:
            later = wait_for(lambda: session.devtools.page(also) and loaded_at(session.devtools, also),
                             120, f"{also} loaded", interval=0.02) - begun
        return end - begun, own, total, later
    finally:
        session.stop_process(process)
        time.sleep(0.5)


ROUND_TRIP = """
(async () => {
  const original = window.soundboost_info;
  const times = [];
  let arrived = null;
  window.soundboost_info = function () {
    const at = performance.now();  // the answer has arrived; the page's own work follows
    const result = original.apply(this, arguments);
    if (arrived) { const done = arrived; arrived = null; done(at); }
    return result;
  };
  try {
    for (let i = 0; i < %d; i++) {
      const answer = new Promise(resolve => { arrived = resolve; });
      const sent = performance.now();
      console.log(JSON.stringify({command: 'walk', type: 'on'}));
      times.push((await answer) - sent);
    }
  } finally {
    window.soundboost_info = original;
  }
  return times;
})()
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    session = Session()
    try:
        # The title bar page's address as the launcher asks for it.
        session.start_launcher(log_name="address.log")
        title = wait_for(lambda: session.devtools.page(TITLE), 120, "the title bar page")["url"]
        session.stop_process(session.launcher)
        time.sleep(0.5)
        bare = os.path.join(args.bin, "nimbo-bare-webview")
        host_runs, bare_runs = [], []
        for _ in range(args.runs):
            host_runs.append(one_start(session, session.start_launcher, TITLE, also=PORTAL))
            bare_runs.append(one_start(
                session, lambda: subprocess.Popen([bare, title], env=session.env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL), TITLE))

        launcher = session.start_launcher(log_name="round-trip.log")
        wait_for(lambda: session.devtools.page(TITLE), 120, "the title bar page")
        wait_for(lambda: session.devtools.evaluate(TITLE, "document.body.dataset.category")
                 == "nimbo", 60, "the portal category in the title bar")
        session.devtools.click(TITLE, "#tab-soundbooster")
        wait_for(lambda: session.devtools.evaluate(SOUNDBOOST, "window.fnLoadHistory.join(',')") == "start,stop",
                 120, "the sound boost page ready")
        times = session.devtools.evaluate(SOUNDBOOST, ROUND_TRIP % args.commands, await_promise=True,
                                          timeout=600)
        session.stop_process(launcher)
    finally:
        session.close()

    def median(runs, index):
        return statistics.median(r[index] for r in runs)

    host_start, bare_start = median(host_runs, 0), median(bare_runs, 0)
    portal = statistics.median(r[3] for r in host_runs)
    print(f"start-up to the first view (the title bar page) loaded, median of {args.runs}:")
    print(f"  launcher {host_start * 1000:8.0f} ms   bare window {bare_start * 1000:8.0f} ms   "
          f"ratio {host_start / bare_start:.2f}x (goal under 1.2x)")
    print(f"  (the launcher's portal view, opened once the title bar has loaded: {portal * 1000:.0f} ms)")
    print(f"console command to its soundboost_info answer in the page, {len(times)} commands:")
    print(f"  median {statistics.median(times):.2f} ms   p99 {percentile(times, 0.99):.2f} ms   "
          f"max {max(times):.2f} ms (goal: median under 5 ms)")
    host_own, bare_own = median(host_runs, 1), median(bare_runs, 1)
    host_all, bare_all = median(host_runs, 2), median(bare_runs, 2)
    print("resident memory after the first view, median:")
    print(f"  own process:          launcher {host_own / 1024:7.1f} MiB   bare window {bare_own / 1024:7.1f} MiB   "
          f"ratio {host_own / bare_own:.2f}x")
    print(f"  with its web engine:  launcher {host_all / 1024:7.1f} MiB   bare window {bare_all / 1024:7.1f} MiB   "
          f"ratio {host_all / bare_all:.2f}x")


if __name__ == "__main__":
    main()
