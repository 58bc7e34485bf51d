#!/usr/bin/python3
"""How fast the page of "pinpad-sim --web" makes the PIN pad act, and what
the simulator costs while it waits for a person.

The real molvex runs a purchase against "pinpad-sim --web" with its port log
on (PinpadLog=2); headless Chromium shows the page.

- Idle: the processor time of pinpad-sim from /proc/PID/stat over 10 s,
  once with nobody on the line (molvex not started) and once with the
  purchase's request on the page, waiting for the answer (the page open,
  its push stream connected). Target: at most 1 % of one core.
- Click to the PC's first byte: twenty times the "Print through the PC"
  button is clicked in the page (the time taken in the page, Date.now());
  the first byte molvex then reads is found in its port log (its records
  carry the time in milliseconds). Target: median below 100 ms.
  Reference in the same run: the page's own round trip to the simulator
  (fetch of /state), median of twenty.

    web_page.py BUILD_BIN_DIR
"""
import glob
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "pinpad-sim", "tests", "web"))
from webpad import Rig, wait_for  # noqa: E402

CLICKS = 20
IDLE_SECONDS = 10


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_share(pid):
    before, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(IDLE_SECONDS)
    return (cpu_seconds(pid) - before) / (time.monotonic() - t0) * 100


RECORD = re.compile(rb"(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) <")


def received_times(folder):
    """Epoch milliseconds of every record of bytes molvex read from the PIN pad."""
    year = time.localtime().tm_year
    times = []
    for path in glob.glob(os.path.join(folder, "**", "com*.log"), recursive=True):
        with open(path, "rb") as f:
            data = f.read()
        for m in RECORD.finditer(data):
            day, month, hour, minute, second, ms = (int(g) for g in m.groups())
            t = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
            times.append(int(t * 1000) + ms)
    return sorted(times)


def main():
    bin_dir = sys.argv[1]
    out = tempfile.mkdtemp(prefix="bench-web-")
    rig = Rig(os.path.join(bin_dir, "pinpad-sim"), os.path.join(bin_dir, "molvex"), out)
    try:
        with open(os.path.join(rig.folder, "pinpad.ini"), "a") as ini:
            ini.write("PinpadLog=2\n")
        rig.open()
        time.sleep(3)  # the connections that loaded the page are let go
        nobody = idle_share(rig.proc.pid)
        molvex = rig.molvex("1", "10000")
        rig.wait_request()
        time.sleep(3)
        waiting = idle_share(rig.proc.pid)

        rig.el("cheque-text").clear()
        rig.el("cheque-text").send_keys("bench")
        clicks = []
        for i in range(CLICKS):
            steps = rig.text("steps").count("print-end")
            wait_for("the print button", lambda: rig.el("print").is_enabled())
            time.sleep(0.2)  # the line quiet again before the click
            clicks.append(rig.js("const t = Date.now(); document.getElementById('print').click(); return t;"))
            wait_for("print %d done" % i, lambda: rig.text("steps").count("print-end") > steps)
        references = [rig.driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; const t = performance.now();"
            "fetch('/state?token=' + encodeURIComponent(new URLSearchParams(location.search).get('token')))"
            ".then(r => r.text()).then(() => done(performance.now() - t));") for _ in range(CLICKS)]
        rig.click("approve")
        code, _ = rig.finish(molvex)
        if code != 0:
            sys.exit("molvex ended with %d" % code)
        received = received_times(rig.folder)
        delays = []
        for t in clicks:
            after = [r for r in received if r >= t]
            if not after:
                sys.exit("no byte reached molvex after a click")
            delays.append(after[0] - t)
    finally:
        rig.close()
    median = statistics.median(delays)
    reference = statistics.median(references)
    print("processor time of pinpad-sim --web, nobody on the line: %.2f %% of one core (%d s)" % (nobody, IDLE_SECONDS))
    print("processor time of pinpad-sim --web, waiting for a person: %.2f %% of one core (%d s; target <= 1 %%)"
          % (waiting, IDLE_SECONDS))
    print("click to the PC's first byte: median %.0f ms, max %.0f ms (%d clicks; target < 100 ms)"
          % (median, max(delays), CLICKS))
    print("reference, the page's round trip to pinpad-sim: median %.1f ms (ratio %.1f)"
          % (reference, median / reference if reference > 0 else float("inf")))
    if median < 100 and waiting <= 1.0:
        shutil.rmtree(out, ignore_errors=True)
        return 0
    print("output kept in", out)
    return 1


if __name__ == "__main__":
    sys.exit(main())
