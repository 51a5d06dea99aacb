"""har view in headless Chromium: the time from asking for a view to its
being drawn (the table of 1000 x 1000, 100 series of 1000 points as lines
and as bars, a heat map of 1000 x 1000), each the median of a few runs; the
frames a second while the 1000 x 1000 table scrolls both ways, one step a
frame; and the time the server takes to stop after SIGTERM. A measurement,
not a test: run it on a quiet machine.

    /usr/bin/python3 bench/view_browser_bench.py build/release/har [RUNS]
"""
import csv
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HAR = sys.argv[1] if len(sys.argv) > 1 else sys.exit(__doc__)
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def build(work, name, rows, cols):
    path = os.path.join(work, name + ".csv")
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["ROW", "COL", "value"])
        for c in range(cols):
            for r in range(rows):
                w.writerow([f"r{r}", f"{c + 1}", (r * 7 + c * 3) % 101 - 50.5])
    return path


def main():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    work = tempfile.mkdtemp(prefix="har-view-bench-")
    profile = tempfile.mkdtemp(prefix="har-view-bench-chromium-")
    try:
        har = os.path.join(work, "bench.har")
        subprocess.run([HAR, "import", har, build(work, "LINE", 100, 1000), build(work, "HEAT", 1000, 1000)],
                       check=True)
        proc = subprocess.Popen([HAR, "view", har, "--no-browser"], stdout=subprocess.PIPE, text=True)
        url = re.search(r"(http://\S+)", proc.stdout.readline()).group(1)
        opts = webdriver.ChromeOptions()
        opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1400,900",
                     "--user-data-dir=" + profile):
            opts.add_argument(flag)
        d = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=opts)
        try:
            print(f"{'view':<34}{'median ms':>10}{'draw ms':>10}")
            firsts = []
            for _ in range(RUNS):
                d.get("about:blank")
                start = time.perf_counter()
                d.get(f"{url}#h=HEAT")
                while d.execute_script("return document.getElementById('grid').dataset.state") != "ready":
                    time.sleep(0.005)
                firsts.append((time.perf_counter() - start) * 1000)
            print(f"{'table 1000 x 1000, first draw':<34}{statistics.median(firsts):>10.0f}{'':>10}")
            # Scrolling: one step down and across each frame, 240 frames; the
            # frames a second, and the slowest frame.
            fps, slowest = d.execute_async_script("""
                const done = arguments[0], grid = document.getElementById('grid');
                const times = [];
                let n = 0;
                const step = (t) => {
                  times.push(t);
                  if (++n > 240) {
                    const gaps = times.slice(1).map((x, i) => x - times[i]);
                    done([1000 * gaps.length / (times[times.length - 1] - times[0]), Math.max(...gaps)]);
                    return;
                  }
                  grid.scrollTop += 53;
                  grid.scrollLeft += 31;
                  requestAnimationFrame(step);
                };
                requestAnimationFrame(step);""")
            print(f"{'table 1000 x 1000, scrolling':<34}{fps:>9.1f} frames a second, slowest frame {slowest:.0f} ms")
            for name, kind, label in (("LINE", "line", "100 series x 1000 points, lines"),
                                      ("LINE", "bar", "100 series x 1000 points, bars"),
                                      ("HEAT", "heat", "heat map 1000 x 1000")):
                totals, draws = [], []
                for _ in range(RUNS):
                    d.get("about:blank")
                    start = time.perf_counter()
                    d.get(f"{url}#h={name}&chart={kind}")
                    while d.execute_script("return document.getElementById('chartbox').dataset.state") != "ready":
                        time.sleep(0.005)
                    t = d.execute_script("return view.chartTimes || null")
                    totals.append((time.perf_counter() - start) * 1000 if t is None else t["total"])
                    draws.append(0 if t is None else t["draw"])
                print(f"{label:<34}{statistics.median(totals):>10.0f}{statistics.median(draws):>10.0f}")
            # Stopping with the page still open (its connections kept alive).
            start = time.perf_counter()
            proc.terminate()
            proc.wait(timeout=20)
            print(f"{'server stopped after SIGTERM in':<34}{(time.perf_counter() - start) * 1000:>10.0f} ms")
        finally:
            d.quit()
            if proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=20)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


main()
