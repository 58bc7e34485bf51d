"""The browser page of "pinpad-sim --web" with the real molvex behind it, for
the page's test and its benchmark: a folder made by "pinpad-sim --prepare",
the simulator serving the page, headless Chromium driven by chromedriver."""

import os
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def need_browser():
    """Chromium, its driver and Selenium, or a clear reason why not."""
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        sys.exit("the browser test needs " + ", ".join(missing) +
                 ": run scripts/install-deps.sh (chromium, chromium-driver, python3-selenium)")


def wait_for(what, check, timeout=20.0, every=0.05):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(every)


class Rig:
    """One simulator with its page and one browser, in out/ (kept for a person)."""

    def __init__(self, sim, molvex, out, width=1280, height=1700):
        need_browser()
        self.sim, self.out = sim, out
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        env = dict(os.environ, TMPDIR=out)
        self.folder = subprocess.run([sim, "--prepare", "--molvex", molvex], env=env, check=True,
                                     capture_output=True, text=True).stdout.strip()
        self.cases = os.path.join(out, "cases")
        os.makedirs(self.cases)
        self.sim_log = open(os.path.join(out, "pinpad-sim.err"), "w")
        self.proc = subprocess.Popen([sim, "--web", "0", "--pty", self.folder, "--cases", self.cases],
                                     stdout=subprocess.PIPE, stderr=self.sim_log, text=True)
        self.url = None
        while self.url is None:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("pinpad-sim --web ended before printing its page")
            if line.startswith("page "):
                self.url = line.split()[1]
        self.base = self.url.split("/?")[0]
        self.token = self.url.split("token=")[1]
        self.driver = self._browser(width, height)
        self.shots = 0

    def _browser(self, width, height):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                    f"--window-size={width},{height}", "--lang=en-US"):
            options.add_argument(arg)
        service = Service(executable_path=CHROMEDRIVER, log_path=os.path.join(self.out, "chromedriver.log"))
        return webdriver.Chrome(service=service, options=options)

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.sim_log.close()

    # --- the page ------------------------------------------------------------

    def open(self):
        self.driver.get(self.url)
        wait_for("the page's first state", lambda: self.js("return document.getElementById('link').className")
                 .startswith("badge "))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def click(self, element_id):
        wait_for(element_id + " enabled", lambda: self.el(element_id).is_enabled())
        self.el(element_id).click()

    def shot(self, name):
        self.shots += 1
        path = os.path.join(self.out, f"{self.shots:02d}-{name}.png")
        self.driver.save_screenshot(path)
        print("screenshot:", path, flush=True)
        return path

    def http(self, path, token=True, header=False):
        """The status of a GET, with the token in the address, in a header or not at all."""
        url = self.base + path
        request = urllib.request.Request(url)
        if token and header:
            request.add_header("X-Pinpad-Token", self.token)
        elif token:
            url += ("&" if "?" in url else "?") + "token=" + self.token
            request = urllib.request.Request(url)
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    # --- molvex --------------------------------------------------------------

    def molvex(self, *args):
        """molvex with these arguments in its folder, running."""
        out = open(os.path.join(self.out, "molvex-%d.out" % time.monotonic_ns()), "w+")
        proc = subprocess.Popen(["./molvex", *args], cwd=self.folder, stdout=out, stderr=subprocess.STDOUT)
        proc.output = out
        return proc

    def finish(self, proc, timeout=60):
        code = proc.wait(timeout)
        proc.output.seek(0)
        return code, proc.output.read()

    def file(self, name, encoding="koi8_r"):
        """A file molvex wrote (texts in molvex's code page)."""
        with open(os.path.join(self.folder, name), "rb") as f:
            data = f.read()
        return data.decode(encoding) if encoding else data

    def wait_request(self):
        wait_for("the operation request on the page", lambda: self.text("req-op") != "–" and
                 self.el("approve").is_enabled(), timeout=30)
