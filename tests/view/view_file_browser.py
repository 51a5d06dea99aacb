"""har-viewer.html, the viewer in one HTML file, in headless Chromium driven
by Selenium from a file:// address, against `har view` on the same files.

For every header of the example file and of the fixtures, opened through the
page's file input: the header list, each header's description and default
view (api/header, api/slice) as the WebAssembly module in the page answers
them equal the server's answers, and the table drawn (labels, cells, totals)
is the one `har view` draws. Two files compared give the marks of
`har view A B`. A damaged file gives the error `har` gives and the page
stays usable. Every request the page makes after it has loaded is recorded
(Chromium's performance log): there must be none that leaves the machine.
Saves ARTIFACTS/viewer-file.png and ARTIFACTS/viewer-file-compare.png.

    view_file_browser.py HAR_PROGRAM HAR_VIEWER_HTML ARTIFACTS_DIR FILE...

Exits 77 (skipped) when Chromium or its driver is not installed.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import view_browser  # noqa: E402  (its Server and the helpers of its Browser)

HAR, HTML, ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4]) if len(sys.argv) >= 4 else (None, None, None)
FILES = [os.path.abspath(a) for a in sys.argv[4:]]


class FileViewer(unittest.TestCase):
    js, wait, shown = view_browser.Browser.js, view_browser.Browser.wait, view_browser.Browser.shown

    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        view_browser.HAR = os.path.abspath(HAR)
        view_browser.VIEW = [view_browser.HAR]
        cls.profile = tempfile.mkdtemp(prefix="har-viewer-file-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = view_browser.CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1400,900", "--user-data-dir=" + cls.profile):
            opts.add_argument(flag)
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(view_browser.DRIVER), options=opts)
        cls.page = "file://" + os.path.abspath(HTML)
        cls.work = tempfile.mkdtemp(prefix="har-viewer-files-")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    # ---- helpers ----
    def load_page(self):
        self.driver.get(self.page)
        self.wait(lambda: self.js("return !document.getElementById('open').hidden"))
        self.requests()  # drains the log: what follows is after load

    def requests(self):
        """The addresses of the requests made since the last call."""
        out = []
        for entry in self.driver.get_log("performance"):
            m = json.loads(entry["message"])["message"]
            if m["method"] == "Network.requestWillBeSent":
                out.append(m["params"]["request"]["url"])
        return out

    def assert_nothing_left(self):
        # The worker's script comes from a blob: address of the page's own
        # text; anything else would be a request that leaves the page.
        sent = [u for u in self.requests() if not u.startswith(("blob:", "data:"))]
        self.assertEqual(sent, [], "requests after the page loaded")

    def choose(self, input_id, path):
        from selenium.webdriver.common.by import By
        self.js("document.getElementById('headers').dataset.state = ''")  # wait_list waits for this file
        self.driver.find_element(By.ID, input_id).send_keys(os.path.abspath(path))

    def drop(self, name, data):
        """Drops a file of these bytes on the page, as from the desktop."""
        self.js("""
            document.getElementById('headers').dataset.state = '';
            const bin = atob(arguments[1]), dt = new DataTransfer();
            dt.items.add(new File([Uint8Array.from(bin, (c) => c.charCodeAt(0))], arguments[0]));
            document.getElementById('grid').dispatchEvent(
              new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));""",
                name, base64.b64encode(data).decode())

    def wait_list(self):
        self.wait(lambda: self.js("return document.getElementById('headers').dataset.state") in ("ready", "error"))
        return self.js("return document.getElementById('headers').dataset.state")

    def local(self, path, params=None):
        return self.driver.execute_async_script(
            "const done = arguments[2]; apiJson(arguments[0], arguments[1]).then(done, (e) => done({error: e.message}));",
            path, params or {})

    def draw(self, name):
        """The table of header name in its default view, as drawn."""
        self.js("document.querySelector(`#headers li[data-name='${arguments[0]}']`).click()", name)
        self.wait(lambda: self.js("return view && view.info.name === arguments[0] && "
                                  "document.getElementById('grid').dataset.state === 'ready'", name))
        return self.shown()

    # ---- the tests ----
    def large_file(self):
        """Two real headers of 1.7 MB and 0.2 MB with values all different:
        their reads cross the blocks in which the page reads a file."""
        path = os.path.join(self.work, "large.har")
        if not os.path.exists(path):
            csvs = []
            for name, rows, cols in (("BIGA", 700, 600), ("BIGB", 300, 200)):
                csvs.append(os.path.join(self.work, name + ".csv"))
                with open(csvs[-1], "w") as f:
                    f.write("ROW,COL,value\n")
                    for c in range(cols):
                        f.writelines(f"r{r},c{c},{(r * 7919 + c * 104729) % 1000003 / 7.0}\n" for r in range(rows))
            subprocess.run([HAR, "import", path, *csvs], check=True, capture_output=True)
        return path

    def test_every_header_as_har_view_shows_it(self):
        for path in FILES + [self.large_file()]:
            with self.subTest(file=path):
                server = view_browser.Server(path)
                try:
                    self.compare_file(path, server)
                finally:
                    self.assertEqual(server.stop(), 0)
        self.driver.save_screenshot(os.path.join(ARTIFACTS, "viewer-file.png"))

    def compare_file(self, path, server):
        def remote(route, params=None):
            q = urllib.parse.urlencode({**(params or {}), "token": server.token})
            with urllib.request.urlopen(server.base + "api/" + route + "?" + q, timeout=60) as r:
                return json.load(r)

        # What har view draws, header by header.
        self.driver.get(server.url)
        self.wait_list()
        served = remote("headers")
        names = [h["name"] for h in served["headers"] + served["history"]]
        drawn = {n: self.draw(n) for n in names}
        empty = {h["name"] for h in served["headers"] + served["history"] if any(d["size"] == 0 for d in h["dims"])}
        self.assertEqual({n for n, d in drawn.items() if not d["cell"]}, empty, "headers that drew no cells")

        self.load_page()
        self.choose("open-base", path)
        self.assertEqual(self.wait_list(), "ready", self.js("return document.getElementById('message').textContent"))
        mine = self.local("api/headers")
        self.assertEqual(mine["file"], os.path.basename(path))
        self.assertEqual({k: v for k, v in mine.items() if k != "file"},
                         {k: v for k, v in served.items() if k != "file"})
        for n in names:
            with self.subTest(header=n):
                self.assertEqual(self.local("api/header", {"name": n}), remote("header", {"name": n}))
                self.assertEqual(self.local("api/slice", {"name": n}), remote("slice", {"name": n}))
                whole = {"name": n, "nr": "2000", "nc": "2000"}
                self.assertEqual(self.local("api/slice", whole), remote("slice", whole))
                self.assertEqual(self.draw(n), drawn[n])
        # The CSV download of a view, saved from the worker's answer.
        n = next(h["name"] for h in served["headers"] if h["kind"] == "reals")
        self.draw(n)
        with urllib.request.urlopen(server.base + "api/csv?" + urllib.parse.urlencode(
                {"name": n, "token": server.token}), timeout=60) as r:
            csv_served = r.read().decode()
        saved = self.driver.execute_async_script("""
            const done = arguments[0], click = HTMLAnchorElement.prototype.click;
            HTMLAnchorElement.prototype.click = function () {
              HTMLAnchorElement.prototype.click = click;
              fetch(this.href).then((r) => r.text()).then((text) => done([this.download, text]));
            };
            document.getElementById('csv').dispatchEvent(new MouseEvent('click', { cancelable: true }));""")
        self.assertEqual(saved, [n + ".csv", csv_served])
        self.assert_nothing_left()

    def other_file(self):
        """A file to compare with FILES[0]: its first real header with one
        value changed, its second header dropped: (path, changed, dropped)."""
        base, other = FILES[0], os.path.join(self.work, "other.har")
        listed = subprocess.run([HAR, "list", base, "--json"], check=True, capture_output=True, text=True)
        heads = json.loads(listed.stdout)
        changed = next(h["name"] for h in heads if h["type"] == "RE")
        dropped = next(h["name"] for h in heads if h["name"] != changed)
        if not os.path.exists(other):
            subprocess.run([HAR, "edit", base, other, "--drop", dropped], check=True, capture_output=True)
            rows = subprocess.run([HAR, "export", base, changed, "-o", "-"], check=True, capture_output=True,
                                  text=True).stdout.splitlines()
            cells = rows[1].split(",")
            rows[1] = ",".join(cells[:-1] + [str(float(cells[-1]) * 2 + 1)])
            csv_path = os.path.join(self.work, changed + ".csv")
            with open(csv_path, "w") as f:
                f.write("\n".join(rows) + "\n")
            subprocess.run([HAR, "import", other, csv_path], check=True, capture_output=True)
        return other, changed, dropped

    def marks(self):
        self.wait(lambda: self.js("return document.getElementById('headers').dataset.marks") == "ready")
        return self.js("return Object.fromEntries(Array.from(document.querySelectorAll("
                       "'#headers li[role=option]')).map((li) => [li.dataset.name, li.dataset.mark]))")

    def test_two_files_compared_as_har_view_marks_them(self):
        base = FILES[0]
        other, changed, dropped = self.other_file()
        server = view_browser.Server(base, other)
        try:
            self.driver.get(server.url)
            served = self.marks()
            served_table = self.draw(changed)
        finally:
            self.assertEqual(server.stop(), 0)
        self.load_page()
        self.choose("open-base", base)
        self.wait_list()
        self.choose("open-other", other)
        mine = self.marks()
        self.assertEqual(mine, served)
        self.assertEqual((mine[dropped], mine[changed]), ("only-base", "values"))
        # The changed header as the page compares it, as har view does.
        self.assertEqual(self.draw(changed), served_table)
        self.assertIn("vs", self.js("return document.getElementById('file').textContent"))
        self.driver.save_screenshot(os.path.join(ARTIFACTS, "viewer-file-compare.png"))
        self.assert_nothing_left()

        # The same two files inside a page of their own (har view --html).
        page = os.path.join(self.work, "both.html")
        env = {**os.environ, "HAR_VIEWER_HTML": HTML}
        subprocess.run([HAR, "view", "--html", page, base, other, "--atol", "0.25"], check=True, env=env,
                       capture_output=True)
        with open(page, encoding="utf-8") as f:
            inside = json.loads(f.read().split('<script id="har-files" type="application/json">')[1].split("</script>")[0])
        self.assertEqual(inside["atol"], 0.25)
        for got, path in zip(inside["files"], (base, other), strict=True):
            with open(path, "rb") as f:
                self.assertEqual((got["name"], base64.b64decode(got["data"], validate=True)),
                                 (os.path.basename(path), f.read()))
        self.driver.get("file://" + page)
        self.requests()
        self.assertEqual(self.marks(), served)
        self.assertEqual(self.draw(changed), served_table)
        self.assert_nothing_left()

    def test_html_refuses_what_it_cannot_put_inside(self):
        env = {**os.environ, "HAR_VIEWER_HTML": HTML}
        big = os.path.join(self.work, "big.har")
        with open(big, "wb") as f:
            f.write(bytes(3 << 20))
        damaged = os.path.join(self.work, "damaged.har")
        with open(FILES[0], "rb") as f, open(damaged, "wb") as g:
            g.write(f.read(700))
        out = os.path.join(self.work, "refused.html")
        expected = subprocess.run([HAR, "view", "damaged.har", "--no-browser"], cwd=self.work, capture_output=True,
                                  text=True, timeout=60).stderr
        cases = [
            (["big.har", "--max-mb", "2"], "har: big.har: more than 2 MB, too much for a browser to hold inside a page"),
            ([FILES[0], "big.har", "--max-mb", "2"], "har: big.har: more than 2 MB"),
            # The words of har view's error (read whole, its routine tags differ).
            (["damaged.har"], expected.split(" [")[0]),
            (["damaged.har", "--max-mb", "0"], "--max-mb"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([HAR, "view", "--html", out, *args], cwd=self.work, env=env, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
        r = subprocess.run([HAR, "view", "--html", out, FILES[0]], cwd=self.work, capture_output=True, text=True,
                           env={**os.environ, "HAR_VIEWER_HTML": os.path.join(self.work, "missing.html")})
        self.assertEqual(r.returncode, 2)
        self.assertIn("har-viewer.html not found", r.stderr)

    def test_a_damaged_file_gives_the_error_of_har(self):
        good = FILES[0]
        with open(good, "rb") as f:
            head = f.read(700)
        cases = {"cut.har": head, "empty.har": b"", "noise.har": bytes(range(256)) * 8}
        self.load_page()
        for name, data in cases.items():
            with self.subTest(file=name):
                path = os.path.join(self.work, name)
                with open(path, "wb") as f:
                    f.write(data)
                har = subprocess.run([HAR, "view", name, "--no-browser"], cwd=self.work, capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual(har.returncode, 2)
                self.assertTrue(har.stderr.startswith("har: "), har.stderr)
                for how in ("chosen", "dropped"):
                    if how == "chosen":
                        self.choose("open-base", path)
                    else:
                        self.drop(name, data)
                    self.assertEqual(self.wait_list(), "error", how)
                    self.assertEqual(self.js("return document.getElementById('message').textContent"),
                                     har.stderr[len("har: "):].rstrip("\n"), how)
        # Still usable: a good file opens after them, chosen or dropped.
        with open(good, "rb") as f:
            self.drop(os.path.basename(good), f.read())
        self.assertEqual(self.wait_list(), "ready")
        self.assertEqual(self.js("return document.getElementById('file').textContent"), os.path.basename(good))
        self.choose("open-base", good)
        self.assertEqual(self.wait_list(), "ready")
        self.assertEqual(self.js("return document.getElementById('message').textContent"), "")
        # Its charts come from the Chart.js inside the page: one bar series a
        # row of the first two-dimensional real header.
        listed = json.loads(subprocess.run([HAR, "list", good, "--json"], check=True, capture_output=True,
                                           text=True).stdout)
        two = next(h for h in listed if h["type"] == "RE" and len(h["shape"]) == 2)
        self.js("location.hash = 'h=' + arguments[0] + '&chart=bar'", two["name"])
        self.wait(lambda: self.js("return document.getElementById('chartbox').dataset.state") in ("ready", "error"))
        self.assertEqual(self.js("return document.getElementById('chartbox').dataset.state"), "ready",
                         self.js("return document.getElementById('chart-note').textContent"))
        self.assertEqual(self.js("return Chart.getChart('chart-canvas').data.datasets.length"), two["shape"][0])
        self.assert_nothing_left()


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    if not (os.path.exists(view_browser.CHROMIUM) and os.path.exists(view_browser.DRIVER)):
        print("skipped: chromium or chromedriver is not installed")
        sys.exit(77)
    os.makedirs(ARTIFACTS, exist_ok=True)
    sys.argv[1:] = []
    unittest.main(verbosity=2)
