"""The viewer in a real browser: headless Chromium driven by Selenium.

Runs `har view --no-browser` on the example file and on a large array built
here with `har import`, and checks what the page shows against the values
`har export` gives for the same file: labels, cells, totals, after picking a
header from the keyboard, changing the row and column dimensions and fixing
one dimension to an element. Also the address of a view (reloaded as a
bookmark), the CSV download, a string header, and scrolling a large view by
windows. Saves a screenshot as ARTIFACTS/view.png.

    view_browser.py HAR_PROGRAM EXAMPLE_FILE ARTIFACTS_DIR

With HAR_VIEW_COMMAND set (say "wine /path/har.exe"), that command serves
`view` (the Windows build under Wine) and is stopped with SIGINT, which Wine
passes on as Ctrl+C; HAR_PROGRAM still makes the files and the expected
values. Exits 77 (skipped) when Chromium or its driver is not installed.
"""
import csv
import io
import os
import http.client
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

HAR, EXAMPLE, ARTIFACTS = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
VIEW = shlex.split(os.environ.get("HAR_VIEW_COMMAND", "")) or [HAR]
STOP = signal.SIGINT if os.environ.get("HAR_VIEW_COMMAND") else signal.SIGTERM


def export(path, name):
    """The long form of one header, as `har export` writes it."""
    out = subprocess.run([HAR, "export", path, name, "-o", "-"], check=True, capture_output=True, text=True)
    rows = list(csv.reader(io.StringIO(out.stdout)))
    return rows[0], rows[1:]


def fixed(v, decimals=2):
    """v as the table shows it: to the decimals, digits in groups of three,
    no minus sign on what rounds to zero."""
    text = f"{v:,.{decimals}f}"
    return text[1:] if re.fullmatch(r"-0\.?0*", text) else text


def number(text):
    """A number as the table shows it, read back."""
    return float(text.replace(",", ""))


class Server:
    def __init__(self, path, *extra):
        self.proc = subprocess.Popen([*VIEW, "view", path, "--no-browser", *extra], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().rstrip("\n")
        m = re.fullmatch(r"Serving (.*?)(?: and .*)? at (http://127\.0\.0\.1:\d+/)\?token=([0-9a-f]{32})", line)
        if not m:
            self.stop()
            raise AssertionError("unexpected first line: " + repr(line))
        self.base, self.token = m.group(2), m.group(3)
        self.url = self.base + "?token=" + self.token

    def stop(self):
        self.proc.send_signal(STOP)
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
        assert status == 0, f"har view exited with {status} on {STOP.name}"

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
    def test_token_and_host_are_required(self):
        port = int(self.server.base.rsplit(":", 1)[1].rstrip("/"))

        def status(target, host):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
            try:
                conn.putrequest("GET", target, skip_host=True)
                conn.putheader("Host", host)
                conn.endheaders()
                return conn.getresponse().status
            finally:
                conn.close()

        good = f"127.0.0.1:{port}"
        t = self.server.token
        self.assertEqual(status("/api/headers?token=" + t, good), 200)
        self.assertEqual(status("/api/headers?token=" + t, f"localhost:{port}"), 200)
        for target in ("/api/headers", "/api/headers?token=", "/api/headers?token=" + t[:-1],
                       "/api/headers?token=" + t[:-1] + ("0" if t[-1] != "0" else "1"), "/?token=" + t + "0"):
            self.assertEqual(status(target, good), 403, target)
        for host in ("evil.example:%d" % port, "127.0.0.1:1", "", "127.0.0.1"):
            self.assertEqual(status("/api/headers?token=" + t, host), 403, host)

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
        self.assertRegex(first, r"^-?\d{1,3}(,\d{3})*$")
        d.find_element(By.ID, "shade").click()
        self.wait(lambda: self.js("return document.querySelector('#layer .cell').style.background") != "")

        # No refusal or policy violation reached the console.
        severe = [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [], "\n".join(severe))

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

    def test_stored_tenth_and_a_header_over_the_memory_budget(self):
        # A stored 0.1 (a float32 a little above it) is shown as 0.1 to every
        # decimal; a header larger than the budget (--memory 1) is refused in
        # the page with the reason.
        from selenium.webdriver.common.by import By
        d = self.driver
        work = tempfile.mkdtemp(prefix="har-view-small-")
        try:
            with open(os.path.join(work, "TENS.csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["ROW", "COL", "value"])
                for r, c, v in (("a", "x", "0.1"), ("b", "x", "0.2"), ("a", "y", "-0.3"), ("b", "y", "1e-7")):
                    w.writerow([r, c, v])
            with open(os.path.join(work, "WIDE.csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["ROW", "COL", "value"])
                for c in range(600):
                    for r in range(600):
                        w.writerow([f"r{r}", f"c{c}", 1])
            path = os.path.join(work, "small.har")
            subprocess.run([HAR, "import", path, os.path.join(work, "TENS.csv"), os.path.join(work, "WIDE.csv")],
                           check=True)
            server = Server(path, "--memory", "1")
            try:
                d.get(server.url + "#h=TENS&dec=12")
                self.wait_ready()
                got = self.shown()["cell"]
                self.assertEqual([got["0,0"], got["1,0"], got["0,1"], got["1,1"]],
                                 ["0.100000000000", "0.200000000000", "-0.300000000000", "0.000000100000"])
                d.get(server.url + "#h=WIDE")
                self.wait(lambda: d.find_element(By.ID, "title").text.startswith("WIDE"))
                self.wait(lambda: "budget" in d.find_element(By.ID, "message").text)
                self.assertIn("WIDE needs 1.4 MB of memory, more than the viewer's budget of 1.0 MB",
                              d.find_element(By.ID, "message").text)
                self.assertIn("--memory", d.find_element(By.ID, "message").text)
                d.get_log("browser")  # the refusal was logged, as it should be; not another test's
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_a_wide_table_shows_every_number_and_total_whole(self):
        # 100 x 60 values of some 50 million: the columns fit their numbers
        # and the totals (3 billion, 300 billion) are never cut, nor is a
        # column hidden under the totals; negatives stand out; the format of
        # the numbers is a choice of the view.
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        d = self.driver
        work = tempfile.mkdtemp(prefix="har-view-wide-")
        try:
            with open(os.path.join(work, "WIDE.csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["REG", "SEC", "value"])
                for c in range(60):
                    for r in range(100):
                        w.writerow([f"region{r}", f"s{c}", -12345.5 if (r, c) == (0, 1) else 50070256 + r * 1024 + c * 4])
            with open(os.path.join(work, "POS.csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["REG", "SEC", "value"])
                for c in range(60):
                    for r in range(100):
                        w.writerow([f"region{r}", f"s{c}", 50070256 + r * 1024 + c * 4])
            path = os.path.join(work, "wide.har")
            subprocess.run([HAR, "import", path, os.path.join(work, "WIDE.csv"), os.path.join(work, "POS.csv")],
                           check=True)
            server = Server(path)
            try:
                d.get(server.url + "#h=WIDE")
                self.wait_ready()
                overflow = """
                    const grid = document.getElementById('grid').getBoundingClientRect();
                    const bad = [];
                    for (const el of document.querySelectorAll('#layer div')) {
                      const kind = el.className.split(' ')[0];
                      if (!['cell', 'rtotal', 'ctotal', 'gtotal', 'tcorner', 'corner'].includes(kind)) continue;
                      if (el.scrollWidth > el.clientWidth) bad.push(kind + ' cut: ' + el.textContent);
                    }
                    for (const el of document.querySelectorAll('#layer .rtotal, #layer .ctotal, #layer .gtotal')) {
                      const r = el.getBoundingClientRect();
                      if (r.left < grid.left || r.right > grid.right || r.top < grid.top || r.bottom > grid.bottom)
                        bad.push('outside: ' + el.textContent);
                    }
                    // A column under the totals is scrolled to, never left hidden at the end.
                    const total = document.querySelector('#layer .rtotal').getBoundingClientRect();
                    const last = Array.from(document.querySelectorAll('#layer .clabel')).pop();
                    return [bad, total.left, last.getBoundingClientRect().right, last.dataset.c];"""
                bad, _, _, _ = self.js(overflow)
                self.assertEqual(bad, [])
                got = self.shown()
                self.assertEqual(got["cell"]["0,0"], "50,070,256.00")  # each value a whole float32
                self.assertEqual(got["gtotal"][""], fixed(sum(50070256 + r * 1024 + c * 4 for r in range(100)
                                                              for c in range(60) if (r, c) != (0, 1)) - 12345.5))
                self.assertIn("neg", self.js("return document.querySelector('#layer .cell[data-r=\"0\"][data-c=\"1\"]').className"))
                self.assertNotIn("neg", self.js("return document.querySelector('#layer .cell[data-r=\"0\"][data-c=\"0\"]').className"))
                grid = d.find_element(By.ID, "grid")
                self.js("arguments[0].scrollLeft = arguments[0].scrollWidth", grid)
                self.wait(lambda: self.js("return Array.from(document.querySelectorAll('#layer .clabel')).pop().dataset.c")
                          == "59")
                self.wait_ready()
                bad, total_left, last_right, last_c = self.js(overflow)
                self.assertEqual(bad, [])
                self.assertEqual(last_c, "59")
                self.assertLessEqual(last_right, total_left + 1)  # the last column wholly left of the totals
                # Significant digits and scientific notation, kept in the address.
                Select(d.find_element(By.ID, "format")).select_by_value("sig")
                dec = d.find_element(By.ID, "decimals")
                dec.clear()
                from selenium.webdriver.common.keys import Keys
                dec.send_keys("3", Keys.TAB)
                self.wait(lambda: "fmt=sig" in d.current_url and "dec=3" in d.current_url)
                self.js("arguments[0].scrollLeft = 0", grid)
                self.wait(lambda: "0,0" in self.shown()["cell"])  # drawn at the next frame
                self.wait_ready()
                self.assertEqual(self.shown()["cell"]["0,0"], "50,100,000")  # 3 significant digits
                Select(d.find_element(By.ID, "format")).select_by_value("sci")
                self.wait(lambda: "fmt=sci" in d.current_url)
                self.wait_ready()
                self.assertEqual(self.shown()["cell"]["0,0"], "5.007e+7")
                self.assertEqual(self.js(overflow)[0], [])
                os.makedirs(ARTIFACTS, exist_ok=True)
                d.save_screenshot(os.path.join(ARTIFACTS, "view-wide.png"))
                # Values of one sign in a heat map: a sequential scale from the
                # smallest to the largest, not one flat colour.
                d.get(server.url + "#h=POS&chart=heat")
                self.wait_chart()
                heat = self.js("const m = view.heat; return [m.scheme, m.lo, m.hi, m.legend];")
                self.assertEqual(heat, ["sequential", 50070256, 50070256 + 99 * 1024 + 59 * 4, ["50.17M", "50.12M", "50.07M"]])
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_slash_goes_to_the_filter(self):
        from selenium.webdriver.common.action_chains import ActionChains
        d = self.driver
        d.get(self.server.url)
        self.wait(lambda: self.js("return document.getElementById('headers').dataset.state") == "ready")
        self.js("document.body.focus()")
        ActionChains(d).send_keys("/").perform()
        self.assertEqual(self.js("return document.activeElement.id"), "filter")
        self.assertEqual(self.js("return document.getElementById('filter').value"), "")
        # Before a header is picked, no controls (no empty menus) show.
        self.assertFalse(self.js("return document.getElementById('controls').offsetParent !== null"))

    # ---- charts ----
    def wait_chart(self):
        self.wait(lambda: self.js("return document.getElementById('chartbox').dataset.state") == "ready")
        return self.js("return view.chartData")

    def hover_text(self, x, y):
        """The hover label at pixel (x, y) of the chart's box."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        box = self.driver.find_element(By.ID, "chartbox")
        size = box.size
        ActionChains(self.driver).move_to_element_with_offset(box, int(x - size["width"] / 2),
                                                              int(y - size["height"] / 2)).perform()
        self.wait(lambda: self.js("return !document.getElementById('chart-tip').hidden"))
        return self.driver.find_element(By.ID, "chart-tip").text

    def test_charts_of_a_view(self):
        from selenium.webdriver.common.by import By
        d = self.driver
        _, rows = export(EXAMPLE, "1MAR")
        regs = list(dict.fromkeys(r[2] for r in rows))
        years = list(dict.fromkeys(r[3] for r in rows))
        sums = {}
        for ind, src, reg, year, v in rows:
            sums[(reg, year)] = sums.get((reg, year), 0.0) + float(v)
        d.get(self.server.url + "#h=1MAR&rows=3&cols=4")
        self.wait_ready()
        # A chart of REG over YEAR (numbered, so ordered): lines, one a region.
        from selenium.webdriver.support.ui import Select
        Select(d.find_element(By.ID, "show")).select_by_value("auto")
        got = self.wait_chart()
        self.assertEqual(got["kind"], "line")
        self.assertEqual(got["series"], regs)
        self.assertEqual(got["points"], years)
        self.assertEqual([[fixed(v) for v in s] for s in got["values"]],
                         [[fixed(sums[(r, y)]) for y in years] for r in regs])
        self.assertEqual(self.js("return view.chartObj.config.type"), "line")
        self.assertEqual(self.js("return view.chartObj.data.datasets.length"), len(regs))
        self.assertIn("&chart=line", d.current_url)
        # Hovering a point shows its row and column labels and the value as
        # the table has it.
        x, y = self.js("const p = view.chartObj.getDatasetMeta(1).data[1]; return [p.x, p.y];")
        self.assertEqual(self.hover_text(x, y), f"{regs[1]} · {years[1]}: {fixed(sums[(regs[1], years[1])])}")
        os.makedirs(ARTIFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTIFACTS, "view-chart-line.png"))
        # The address keeps the chart: opened afresh, the same chart.
        address = d.current_url
        d.get("about:blank")
        d.get(address)
        again = self.wait_chart()
        self.assertEqual(again, got)
        self.assertEqual(d.find_element(By.ID, "show").get_attribute("value"), "line")
        # Lines only over an ordered dimension: SRC ("dom", "imp") has none,
        # so lines asked for come as bars, and the page says why.
        d.get(self.server.url + "#h=1MAR&rows=1&cols=2&chart=line")
        # A change of the address alone: the page draws at its hashchange.
        self.wait(lambda: self.js("return view.chartData ? view.chartData.points.join() : ''") == "dom,imp")
        unordered = self.wait_chart()
        self.assertEqual(self.js("return view.chartObj.config.type"), "bar")
        self.assertEqual(unordered["points"], ["dom", "imp"])
        self.assertIn("SRC has no order", d.find_element(By.ID, "chart-note").text)
        # Axis ticks in groups of three or with SI suffixes; the chart's
        # title and axes named from the header and its sets.
        ticks = self.js("return view.chartObj.scales.y.ticks.map((t) => t.label)")
        self.assertTrue(all(re.fullmatch(r"-?[\d,]+|-?[\d.]+[kMGT]?", t) for t in ticks), ticks)
        self.assertEqual(self.js("return view.chartObj.options.plugins.title.text"),
                         "1MAR – Imports by industry, source, region and year")
        self.assertEqual(self.js("return view.chartObj.options.scales.x.title.text"), "SRC")
        d.get(address)
        self.wait(lambda: self.js("return view.chartData ? view.chartData.points.join() : ''") == ",".join(years))
        self.wait_chart()
        # Bars on demand, in the address too.
        Select(d.find_element(By.ID, "show")).select_by_value("bar")
        bars = self.wait_chart()
        self.assertEqual((bars["kind"], bars["series"], bars["points"]), ("bar", regs, years))
        self.assertEqual(self.js("return view.chartObj.config.type"), "bar")
        self.assertIn("&chart=bar", d.current_url)
        d.save_screenshot(os.path.join(ARTIFACTS, "view-chart-bar.png"))
        # Download PNG saves the chart.
        downloads = tempfile.mkdtemp(prefix="har-view-png-")
        try:
            d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
            d.find_element(By.ID, "png").click()
            png = os.path.join(downloads, "1MAR.png")
            self.wait(lambda: os.path.exists(png) and os.path.getsize(png) > 1000, timeout=20)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        finally:
            shutil.rmtree(downloads, ignore_errors=True)
        # Back to the table: no chart in the address.
        Select(d.find_element(By.ID, "show")).select_by_value("")
        self.wait_ready()
        self.assertNotIn("chart=", d.current_url)
        self.assertEqual(self.shown()["rlabel"]["0"], regs[0])
        severe = [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [], "\n".join(severe))

    def test_heat_map_and_the_cap_on_series(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        d = self.driver
        n_rows, n_cols = 150, 40
        work = tempfile.mkdtemp(prefix="har-view-heat-")
        try:
            with open(os.path.join(work, "HEAT.csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["ROW", "COL", "value"])
                for c in range(n_cols):
                    for r in range(n_rows):
                        w.writerow([f"r{r}", f"y{1991 + c}", (r - 75) * (c + 1)])
            path = os.path.join(work, "heat.har")
            subprocess.run([HAR, "import", path, os.path.join(work, "HEAT.csv")], check=True)
            server = Server(path)
            try:
                # Larger than 30 x 30: a heat map, every row and column.
                d.get(server.url + "#h=HEAT")
                self.wait_ready()
                Select(d.find_element(By.ID, "show")).select_by_value("auto")
                got = self.wait_chart()
                self.assertEqual(got["kind"], "heat")
                self.assertEqual((len(got["series"]), len(got["points"])), (n_rows, n_cols))
                self.assertIn("&chart=heat", d.current_url)
                self.assertEqual(d.find_element(By.ID, "chart-note").text, "")
                # Hovering a cell names it: the middle of cell (r, c).
                x0, y0, w, h = self.js("const m = view.heat; return [m.x0, m.y0, m.cellW, m.cellH];")
                r, c = 100, 7
                tip = re.fullmatch(r"ROW r(\d+) · COL y(\d+): (.*)", self.hover_text(x0 + (c + 0.5) * w, y0 + (r + 0.5) * h))
                self.assertTrue(tip)
                hr, hc = int(tip.group(1)), int(tip.group(2)) - 1991  # a cell is 3 pixels high: within one of it
                self.assertLessEqual(abs(hr - r), 1)
                self.assertEqual(hc, c)
                self.assertEqual(tip.group(3), fixed((hr - 75) * (hc + 1)))
                # Values of both signs: a diverging scale around 0, with its
                # legend, and element names on both axes, thinned to fit.
                heat = self.js("const m = view.heat; return {scheme: m.scheme, lo: m.lo, hi: m.hi, legend: m.legend, "
                               "rows: m.rowLabels, cols: m.colLabels};")
                self.assertEqual(heat["scheme"], "diverging")
                self.assertEqual(heat["lo"], -heat["hi"])
                self.assertEqual(heat["legend"][1], "0")
                step = int(heat["rows"][1][1:])
                self.assertGreater(step, 1)  # 150 rows do not fit: every k-th is named
                self.assertEqual(heat["rows"], [f"r{i}" for i in range(0, n_rows, step)])
                self.assertEqual(heat["cols"], [f"y{1991 + c}" for c in range(n_cols)])  # 40 columns fit
                d.save_screenshot(os.path.join(ARTIFACTS, "view-heat.png"))
                # As lines: the first 100 series, said on the page.
                Select(d.find_element(By.ID, "show")).select_by_value("line")
                lines = self.wait_chart()
                self.assertEqual(lines["series"], [f"r{r}" for r in range(100)])
                self.assertEqual(len(lines["points"]), n_cols)
                self.assertEqual(self.js("return view.chartObj.data.datasets.length"), 100)
                self.assertEqual(d.find_element(By.ID, "chart-note").text,
                                 f"The chart shows the first 100 series of {n_rows}.")
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    # ---- two files compared ----
    def test_two_files_compared(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        d = self.driver
        work = tempfile.mkdtemp(prefix="har-view-compare-")
        years = ["y2020", "y2021", "y2022"]

        def write(name, table):
            path = os.path.join(work, name + ".csv")
            with open(path, "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["REG", "YEAR", "value"])
                for (reg, year), v in table.items():
                    w.writerow([reg, year, v])
            return path

        def grid(regs, scale, bump=None):
            t = {(r, y): round((i + 1) * 100 + j * 10 * scale, 2) for i, r in enumerate(regs) for j, y in enumerate(years)}
            if bump:
                t[bump[0]] = bump[1]
            return t

        base_chg = grid(["north", "south", "east"], 1)
        other_chg = grid(["north", "south", "east"], 1.5, (("south", "y2021"), 777.25))
        try:
            base_dir, other_dir = os.path.join(work, "b"), os.path.join(work, "o")
            os.makedirs(base_dir)
            os.makedirs(other_dir)
            b_files = [write("b/CHG", base_chg), write("b/SAME", grid(["a", "b"], 1)), write("b/GONE", grid(["a"], 1)),
                       write("b/SHP", grid(["north", "south"], 1))]
            o_files = [write("o/CHG", other_chg), write("o/SAME", grid(["a", "b"], 1)), write("o/NEWH", grid(["z"], 1)),
                       write("o/SHP", grid(["north", "south", "west"], 1))]
            base, other = os.path.join(work, "base.har"), os.path.join(work, "other.har")
            subprocess.run([HAR, "import", base, *b_files], check=True)
            subprocess.run([HAR, "import", other, *o_files], check=True)
            report = subprocess.run([HAR, "diff", base, other, "--json"], capture_output=True, text=True)
            import json
            report = json.loads(report.stdout)
            server = Server(base, other)
            try:
                d.get(server.url + "#h=CHG")
                self.wait(lambda: self.js("return document.getElementById('headers').dataset.marks") == "ready")
                marks = {li.get_attribute("data-name"): li.get_attribute("data-mark")
                         for li in d.find_elements(By.CSS_SELECTOR, "#headers li[role=option]")}
                self.assertEqual({k: marks[k] for k in ("CHG", "SAME", "GONE", "NEWH", "SHP")},
                                 {"CHG": "values", "SAME": "same", "GONE": "only-base", "NEWH": "only-other",
                                  "SHP": "shape"})
                # History headers (their dates differ) are listed apart, unmarked.
                history = d.find_elements(By.CSS_SELECTOR, "#headers li.section ~ li[role=option]")
                self.assertTrue(history)
                for li in history:
                    self.assertEqual(li.get_attribute("data-mark"), "", li.get_attribute("data-name"))
                # Beside "values differ", by how much: CHG's largest change.
                largest = max(abs(other_chg[k] - base_chg[k]) / abs(base_chg[k]) * 100 for k in base_chg)
                mark = d.find_element(By.CSS_SELECTOR, "#headers li[data-name=CHG] .mark").text
                self.assertEqual(mark, f"values differ (up to {largest:.{0 if largest >= 100 else 1}f}%)")
                # Most changed first, in one click.
                d.find_element(By.ID, "sort").click()
                first = d.find_elements(By.CSS_SELECTOR, "#headers li[role=option]")[0]
                self.assertEqual(first.get_attribute("data-name"), "CHG")
                self.assertEqual(sorted(report["only_in_a"]), ["GONE"])
                self.assertEqual(sorted(report["only_in_b"]), ["NEWH"])
                # The difference OTHER - BASE, cell by cell, agreeing with
                # har diff's largest difference and where it is.
                self.wait_ready()
                self.assertEqual(d.find_element(By.ID, "compare").get_attribute("value"), "diff")
                regs = ["north", "south", "east"]
                got = self.shown()
                for i, r in enumerate(regs):
                    for j, y in enumerate(years):
                        self.assertEqual(got["cell"][f"{i},{j}"], fixed(other_chg[(r, y)] - base_chg[(r, y)]), (r, y))
                chg = next(h for h in report["headers"] if h["name"] == "CHG")
                at = chg["largest_absolute"]["at"]
                cell = got["cell"][f"{regs.index(at[0])},{years.index(at[1])}"]
                self.assertEqual(fixed(abs(number(cell))), fixed(chg["largest_absolute"]["difference"]))
                self.assertEqual(got["gtotal"][""], fixed(sum(other_chg.values()) - sum(base_chg.values())))
                self.assertNotEqual(self.js("return document.querySelector('#layer .cell[data-r=\"1\"][data-c=\"1\"]').style.background"), "")
                os.makedirs(ARTIFACTS, exist_ok=True)
                d.save_screenshot(os.path.join(ARTIFACTS, "view-compare.png"))
                self.assertIn("cmp=diff", d.current_url)
                # The percentage change, BASE and OTHER.
                for mode, want in (("pct", lambda b, o: 100 * (o - b) / abs(b)), ("base", lambda b, o: b),
                                   ("other", lambda b, o: o)):
                    Select(d.find_element(By.ID, "compare")).select_by_value(mode)
                    self.wait_ready()
                    got = self.shown()
                    # To the 2 decimals shown (a tie may round either way).
                    for i, r in enumerate(regs):
                        for j, y in enumerate(years):
                            self.assertAlmostEqual(number(got["cell"][f"{i},{j}"]),
                                                   want(base_chg[(r, y)], other_chg[(r, y)]), delta=0.005 + 1e-9)
                # Elements of one file only are shown and marked.
                d.get(server.url + "#h=SHP&cmp=diff")
                self.wait(lambda: d.find_element(By.ID, "title").text.startswith("SHP"))
                self.wait_ready()
                got = self.shown()
                self.assertEqual([got["rlabel"][str(i)] for i in range(3)], ["north", "south", "west"])
                self.assertIn("only-other", d.find_element(By.CSS_SELECTOR, "#layer .rlabel[data-r='2']").get_attribute("class"))
                self.assertEqual(got["cell"]["2,0"], "")
                self.assertEqual(got["cell"]["0,0"], fixed(0))
                # A header of one file only is shown as that file has it.
                d.get(server.url + "#h=NEWH")
                self.wait(lambda: "only in OTHER" in d.find_element(By.ID, "title").text)
                self.wait_ready()
                self.assertEqual(self.shown()["rlabel"]["0"], "z")
                severe = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
                self.assertEqual(severe, [])
            finally:
                self.assertEqual(server.stop(), 0)
        finally:
            shutil.rmtree(work, ignore_errors=True)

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
    result = unittest.main(argv=sys.argv[:1] + sys.argv[4:], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
