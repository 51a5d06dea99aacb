"""The viewer in a real browser: headless Chromium driven by Selenium.

Runs `har view --no-browser` on the example file and on a large array built
here with `har import`, and checks what the page shows against the values
`har export` gives for the same file: labels, cells, totals, after picking a
header from the keyboard, changing the row and column dimensions and fixing
one dimension to an element. Also the address of a view (reloaded as a
bookmark), the CSV download, a string header, and scrolling a large view by
windows. Saves a screenshot as ARTIFACTS/view.png.

    view_browser.py HAR_PROGRAM EXAMPLE_FILE ARTIFACTS_DIR

Exits 77 (skipped) when Chromium or its driver is not installed.
"""
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

HAR, EXAMPLE, ARTIFACTS = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def export(path, name):
    """The long form of one header, as `har export` writes it."""
    out = subprocess.run([HAR, "export", path, name, "-o", "-"], check=True, capture_output=True, text=True)
    rows = list(csv.reader(io.StringIO(out.stdout)))
    return rows[0], rows[1:]


def fixed(v, decimals=2):
    text = f"{v:.{decimals}f}"
    return "0." + "0" * decimals if re.fullmatch(r"-0\.?0*", text) else text


class Server:
    def __init__(self, path):
        self.proc = subprocess.Popen([HAR, "view", path, "--no-browser"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().rstrip("\n")
        m = re.fullmatch(r"Serving (.*) at (http://127\.0\.0\.1:\d+/)\?token=([0-9a-f]{32})", line)
        if not m:
            self.stop()
            raise AssertionError("unexpected first line: " + repr(line))
        self.base, self.token = m.group(2), m.group(3)
        self.url = self.base + "?token=" + self.token

    def stop(self):
        self.proc.terminate()
        status = self.proc.wait(timeout=20)
        self.proc.stdout.close()
        return status


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.profile = tempfile.mkdtemp(prefix="har-view-chromium-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1400,900", "--user-data-dir=" + cls.profile):
            opts.add_argument(flag)
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(DRIVER), options=opts)
        cls.server = Server(EXAMPLE)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        status = cls.server.stop()
        shutil.rmtree(cls.profile, ignore_errors=True)
        assert status == 0, f"har view exited with {status} on SIGTERM"

    # ---- helpers ----
    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, what, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            value = what()
            if value:
                return value
            time.sleep(0.05)
        self.fail("timed out waiting for " + getattr(what, "__name__", "a condition"))

    def wait_ready(self):
        self.wait(lambda: self.js("return document.getElementById('grid').dataset.state") == "ready")

    def shown(self):
        """The grid as drawn: {kind: {key: text}} by class and data-r / data-c."""
        return self.js("""
            const out = {cell: {}, rlabel: {}, clabel: {}, rtotal: {}, ctotal: {}, gtotal: {}};
            for (const d of document.querySelectorAll('#layer div')) {
              const kind = d.className.split(' ')[0];
              if (!(kind in out)) continue;
              const key = kind === 'cell' ? d.dataset.r + ',' + d.dataset.c : (d.dataset.r ?? d.dataset.c ?? '');
              out[kind][key] = d.textContent;
            }
            return out;""")

    def choose(self, select_id=None, value=None, css=None):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        el = self.driver.find_element(By.CSS_SELECTOR, css or "#" + select_id)
        Select(el).select_by_value(value)
        self.wait_ready()

    def check_view(self, truth, dims, rows, cols, fixed_to):
        """Compares the grid with sums computed from the exported long form.

        truth: {(element per dimension): value}; dims: the elements of each
        dimension in file order; rows, cols: dimension indices (0-based);
        fixed_to: {dimension: element}; the others are summed."""
        labels = dims
        cells = {}
        for key, v in truth.items():
            if any(key[d] != e for d, e in fixed_to.items()):
                continue
            r, c = labels[rows].index(key[rows]), labels[cols].index(key[cols])
            cells[(r, c)] = cells.get((r, c), 0.0) + v
        got = self.shown()
        self.assertEqual([got["rlabel"][str(r)] for r in range(len(labels[rows]))], labels[rows])
        self.assertEqual([got["clabel"][str(c)] for c in range(len(labels[cols]))], labels[cols])
        for (r, c), v in cells.items():
            self.assertEqual(got["cell"][f"{r},{c}"], fixed(v), f"cell {r},{c}")
        for r in range(len(labels[rows])):
            self.assertEqual(got["rtotal"][str(r)], fixed(sum(cells[(r, c)] for c in range(len(labels[cols])))))
        for c in range(len(labels[cols])):
            self.assertEqual(got["ctotal"][str(c)], fixed(sum(cells[(r, c)] for r in range(len(labels[rows])))))
        self.assertEqual(got["gtotal"][""], fixed(sum(cells.values())))

    # ---- the tests ----
    def test_views_of_a_labelled_array(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        d = self.driver
        head, rows = export(EXAMPLE, "1MAR")
        self.assertEqual(head, ["IND", "SRC", "REG", "YEAR", "value"])
        truth = {tuple(r[:4]): float(r[4]) for r in rows}
        dims = [list(dict.fromkeys(r[k] for r in rows)) for k in range(4)]

        d.get(self.server.url)
        self.wait(lambda: self.js("return document.getElementById('headers').dataset.state") == "ready")
        names = [li.get_attribute("data-name") for li in d.find_elements(By.CSS_SELECTOR, "#headers li[role=option]")]
        self.assertIn("1MAR", names)
        self.assertEqual(names[-3:], ["XXCD", "XXCR", "XXHS"])  # history in its own section, last
        # Pick it from the keyboard: filter by a word of its description, down, enter.
        box = d.find_element(By.ID, "filter")
        box.send_keys("region and year")
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#headers li[role=option]")), 1)
        box.send_keys(Keys.ARROW_DOWN)
        d.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait(lambda: d.find_element(By.ID, "title").text.startswith("1MAR"))
        self.wait_ready()
        # The usual view: IND down, SRC across, REG and YEAR summed.
        self.check_view(truth, dims, 0, 1, {})

        # REG down, YEAR across, then SRC fixed to "imp" (IND still summed).
        self.choose("rows", "3")
        self.choose("cols", "4")
        self.check_view(truth, dims, 2, 3, {})
        self.choose(css="#others select[data-dim='2']", value="imp")
        self.check_view(truth, dims, 2, 3, {1: "imp"})
        os.makedirs(ARTIFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTIFACTS, "view.png"))

        # The address holds the view: loaded afresh, it shows the same.
        address = d.current_url
        self.assertIn("#h=1MAR&rows=3&cols=4&where=2%3Dimp", address)
        d.get("about:blank")
        d.get(address)
        self.wait(lambda: d.find_element(By.ID, "title").text.startswith("1MAR"))
        self.wait_ready()
        self.check_view(truth, dims, 2, 3, {1: "imp"})
        self.assertEqual(d.find_element(By.ID, "rows").get_attribute("value"), "3")

        # The CSV offered is the long form of what is shown.
        href = d.find_element(By.ID, "csv").get_attribute("href")
        with urllib.request.urlopen(href) as res:
            text = res.read().decode()
        got = list(csv.reader(io.StringIO(text)))
        self.assertEqual(got[0], ["REG", "YEAR", "value"])
        sums = {}
        for ind, src, reg, year, v in rows:
            if src == "imp":
                sums[(reg, year)] = sums.get((reg, year), 0.0) + float(v)
        # File order: REG before YEAR, so REG varies fastest.
        self.assertEqual([(r[0], r[1]) for r in got[1:]], [(reg, year) for year in dims[3] for reg in dims[2]])
        for reg, year, v in got[1:]:
            self.assertAlmostEqual(float(v), sums[(reg, year)], places=3)

        # Decimals and shading are settings of the view.
        dec = d.find_element(By.ID, "decimals")
        dec.clear()
        dec.send_keys("0", Keys.TAB)
        self.wait(lambda: "dec=0" in d.current_url)
        first = self.shown()["cell"]["0,0"]
        self.assertRegex(first, r"^-?\d+$")
        d.find_element(By.ID, "shade").click()
        self.wait(lambda: self.js("return document.querySelector('#layer .cell').style.background") != "")

        # No refusal or policy violation reached the console.
        severe = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])

    def test_strings_are_a_numbered_list(self):
        from selenium.webdriver.common.by import By
        d = self.driver
        _, rows = export(EXAMPLE, "ASEC")
        d.get(self.server.url + "#h=ASEC")
        self.wait(lambda: d.find_element(By.ID, "title").text.startswith("ASEC"))
        self.wait_ready()
        got = self.shown()
        self.assertEqual([got["rlabel"][str(i)] for i in range(len(rows))], [r[0] for r in rows])
        self.assertEqual([got["cell"][f"{i},0"] for i in range(len(rows))], [r[1] for r in rows])
        self.assertEqual(got["rtotal"], {})

    def test_stored_floats_show_as_the_json_form_writes_them(self):
        # A window's float32 cells are shown as the decimal the server writes
        # for them in JSON and CSV: the shortest that reads back (the closest,
        # a tie to even), every digit of a whole number written plainly.
        self.driver.get(self.server.url)
        self.wait(lambda: self.js("return document.getElementById('headers').dataset.state") == "ready")
        cases = ["0.1", "2.675", "0.045", "1e-45", "3.4028235e+38", "-67108872", "12654541824", "1099511627776",
                 "1.5474251e+26", "276.26562", "-0.00024414062", "-1.2621775e-29", "16777216", "1e+10", "123456.79"]
        got = self.js("return arguments[0].map((t) => shortestFloat(Math.fround(Number(t))));", cases)
        self.assertEqual(got, [float(t) for t in cases])

    def test_a_large_view_goes_by_windows(self):
        from selenium.webdriver.common.by import By
        d = self.driver
        n_rows, n_cols = 1500, 200
        work = tempfile.mkdtemp(prefix="har-view-big-")
        try:
            with open(os.path.join(work, "BIG.csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["ROW", "COL", "value"])
                for c in range(n_cols):
                    for r in range(n_rows):
                        w.writerow([f"r{r}", f"c{c}", r * 1000 + c])
            big = os.path.join(work, "big.har")
            subprocess.run([HAR, "import", big, os.path.join(work, "BIG.csv")], check=True)
            server = Server(big)
            try:
                d.get(server.url + "#h=BIG")
                self.wait_ready()
                grid = d.find_element(By.ID, "grid")
                self.js("arguments[0].scrollTop = arguments[0].scrollHeight; "
                        "arguments[0].scrollLeft = arguments[0].scrollWidth;", grid)
                self.wait(lambda: self.shown()["rlabel"].get(str(n_rows - 1)) == f"r{n_rows - 1}")
                self.wait_ready()
                got = self.shown()
                self.assertEqual(got["clabel"][str(n_cols - 1)], f"c{n_cols - 1}")
                self.assertEqual(got["cell"][f"{n_rows - 1},{n_cols - 1}"], fixed((n_rows - 1) * 1000 + n_cols - 1))
                self.assertEqual(got["rtotal"][str(n_rows - 1)],
                                 fixed(sum((n_rows - 1) * 1000 + c for c in range(n_cols))))
                # Only what is in view is drawn, and only a few windows are held.
                self.assertLess(len(got["cell"]), 2000)
                held = self.js("return Array.from(view.tiles.values()).reduce((n, t) => n + t.cells.length, 0)")
                self.assertLess(held, n_rows * n_cols // 10)
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if HAR is None:
        sys.exit(__doc__)
    if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
        print("skipped: chromium or chromedriver is not installed")
        sys.exit(77)
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
