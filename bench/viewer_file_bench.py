"""har-viewer.html (the viewer in one HTML file, the library in WebAssembly)
against har view, in headless Chromium: opening a file of about 100 MiB (27
real headers of 1000 x 1000) and showing one header's table. For the page:
loading har-viewer.html from file://, then from choosing the file to the
header list (the worker started and its module compiled on the way), then
to the table drawn. For har view:
from starting the server to the header list, then to the table drawn. Each
the median of a few runs. A measurement, not a test: run it on a quiet
machine.

    /usr/bin/python3 bench/viewer_file_bench.py build/release/har build/wasm/har-viewer.html [RUNS]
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

HAR, HTML = sys.argv[1:3] if len(sys.argv) > 2 else sys.exit(__doc__)
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
HEADERS = 27


def until(d, script):
    while not d.execute_script(script):
        time.sleep(0.005)
    return time.perf_counter()


LIST = "return document.getElementById('headers').dataset.state === 'ready'"
TABLE = ("return !!window.view && view.info.name === 'H13' && "
         "document.getElementById('grid').dataset.state === 'ready'")


def main():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    work = tempfile.mkdtemp(prefix="har-viewer-bench-")
    profile = tempfile.mkdtemp(prefix="har-viewer-bench-chromium-")
    try:
        one = os.path.join(work, "one.csv")
        with open(one, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["ROW", "COL", "value"])
            for c in range(1000):
                for r in range(1000):
                    w.writerow([f"r{r}", f"c{c}", (r * 7 + c * 3) % 101 - 50.5])
        for k in range(HEADERS):
            os.symlink(one, os.path.join(work, f"H{k:02d}.csv"))
        har = os.path.join(work, "big.har")
        subprocess.run([HAR, "import", har, *[os.path.join(work, f"H{k:02d}.csv") for k in range(HEADERS)]],
                       check=True)
        size = os.path.getsize(har) / (1 << 20)
        opts = webdriver.ChromeOptions()
        opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1400,900",
                     "--user-data-dir=" + profile):
            opts.add_argument(flag)
        d = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=opts)
        page, page_list, page_table, srv_list, srv_table = [], [], [], [], []
        try:
            for _ in range(RUNS):
                d.get("about:blank")
                t0 = time.perf_counter()
                d.get("file://" + os.path.abspath(HTML))
                t1 = until(d, "return !document.getElementById('open').hidden")
                d.find_element(By.ID, "open-base").send_keys(har)
                t2 = until(d, LIST)
                d.execute_script("document.querySelector(`#headers li[data-name='H13']`).click()")
                t3 = until(d, TABLE)
                page.append((t1 - t0) * 1000)
                page_list.append((t2 - t1) * 1000)
                page_table.append((t3 - t2) * 1000)

                d.get("about:blank")
                t0 = time.perf_counter()
                proc = subprocess.Popen([HAR, "view", har, "--no-browser"], stdout=subprocess.PIPE, text=True)
                try:
                    url = re.search(r"(http://\S+)", proc.stdout.readline()).group(1)
                    d.get(url)
                    t1 = until(d, LIST)
                    d.execute_script("document.querySelector(`#headers li[data-name='H13']`).click()")
                    t2 = until(d, TABLE)
                finally:
                    proc.terminate()
                    proc.wait(timeout=20)
                srv_list.append((t1 - t0) * 1000)
                srv_table.append((t2 - t1) * 1000)
        finally:
            d.quit()
        m = statistics.median
        print(f"a file of {size:.0f} MiB, {HEADERS} headers of 1000 x 1000; medians of {RUNS} runs, ms")
        print(f"{'':<36}{'har-viewer.html':>16}{'har view':>10}")
        print(f"{'the page shown':<36}{m(page):>16.0f}{'-':>10}")
        print(f"{'file chosen: to the header list':<36}{m(page_list):>16.0f}{m(srv_list):>10.0f}")
        print(f"{'then one header drawn':<36}{m(page_table):>16.0f}{m(srv_table):>10.0f}")
        print(f"{'in all':<36}{m(page) + m(page_list) + m(page_table):>16.0f}{m(srv_list) + m(srv_table):>10.0f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


main()
