#!/usr/bin/python3
"""The page of "pinpad-sim --web" in headless Chromium, with the real molvex
on the other end of the line: purchases played by clicks and keys, a drawn
signature, the live line, the token, PC texts shown as text, a phone-sized
window, and a saved session played back by the case runner.

    web_page_test.py --sim PINPAD_SIM --molvex MOLVEX --out FOLDER

Screenshots of each state go to FOLDER (their paths are printed)."""

import argparse
import os
import socket
import struct
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webpad import Rig, wait_for  # noqa: E402


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def bmp_pixels(data):
    """A one-bit BMP as rows from the top of lists of booleans (True: black)."""
    check(data[:2] == b"BM", "the signature picture is no BMP")
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    check(bits == 1, "the BMP has %d bits per pixel" % bits)
    stride = ((width + 31) // 32) * 4
    palette = [data[54 + 4 * i:54 + 4 * i + 3] for i in range(2)]
    black = [p == b"\0\0\0" for p in palette]
    rows = []
    for r in range(abs(height)):
        at = offset + r * stride
        rows.append([black[(data[at + x // 8] >> (7 - x % 8)) & 1] for x in range(width)])
    return rows if height < 0 else rows[::-1]


def token_needed(rig):
    for path in ("/", "/state", "/events", "/app.js", "/picture"):
        status, _ = rig.http(path, token=False)
        check(status == 403, "%s without the token answered %d" % (path, status))
    status, body = rig.http("/state?token=0123456789abcdef0123456789abcdef", token=False)
    check(status == 403, "a wrong token answered %d" % status)
    check(rig.http("/state")[0] == 200 and rig.http("/state", header=True)[0] == 200,
          "the token in the address or in the header is not taken")
    rig.driver.get(rig.base + "/")
    check("403" in rig.driver.title and "token" in rig.driver.page_source, "the page without its token")
    rig.shot("without-token")


def link_down_page(rig):
    """Without its link the simulator still serves a page that says why."""
    missing = os.path.join(rig.out, "no-such-folder", "deeper")
    proc = subprocess.Popen([rig.sim, "--web", "0", "--pty", missing], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        check(line.startswith("page "), "no page address without a link: " + line)
        url = line.split()[1]
        rig.driver.get(url)
        body = rig.driver.find_element("tag name", "body").text
        check("The PIN pad's link is not up" in body and missing in body, "the error page says: " + body)
        rig.shot("link-not-up")
        status, _ = rig.http("/state", token=False)
        check(status == 403, "the other simulator's page")
    finally:
        proc.terminate()
        proc.wait(10)


def approved_by_clicks(rig):
    """A purchase approved with a cheque whose line holds markup, saved as a case."""
    rig.open()
    molvex = rig.molvex("1", "10000")
    rig.wait_request()
    check(rig.text("req-amount").startswith("100.00"), "amount shown: " + rig.text("req-amount"))
    check(rig.text("req-op") == "purchase (1)", "operation shown: " + rig.text("req-op"))
    check(rig.text("display") == "INSERT CARD", "display: " + rig.text("display"))
    # The request is on the live line before any answer is chosen.
    wait_for("the request on the live line",
             lambda: "operation request" in rig.text("trace-body"))
    check(molvex.poll() is None, "molvex ended before the answer")
    rig.shot("request")
    rig.js("document.getElementById('line').scrollIntoView()")
    rig.shot("request-on-the-live-line")
    rig.js("window.scrollTo(0, 0)")

    lines = ["[b]ОПЛАТА", "Сумма: 100.00 RUB", "<script>window.pwned = 1</script><b>bold?</b>", "ОДОБРЕНО"]
    rig.el("cheque-text").clear()
    rig.el("cheque-text").send_keys("\n".join(lines))
    rig.click("print")
    wait_for("the printed cheque", lambda: "<script>" in rig.text("pc-cheque"))
    check(rig.js("return document.querySelectorAll('#pc-cheque *, #steps *, #transcript script').length") == 0,
          "markup of the PC's cheque became elements")
    check(rig.js("return window.pwned === undefined"), "the cheque's script ran")
    check("<script>window.pwned = 1</script><b>bold?</b>" in rig.text("pc-cheque"), "the cheque line as text")
    rig.shot("cheque-printed")

    rig.click("approve")
    code, out = rig.finish(molvex)
    check(code == 0 and "return:0" in out, "molvex ended with %d: %s" % (code, out))
    first = rig.file("e").splitlines()[0]
    check(first == "0,ОДОБРЕНО", "response file line 1: " + first)
    cheque = rig.file("p")
    check("ОПЛАТА\nСумма: 100.00 RUB\n<script>" in cheque, "cheque file: " + cheque)
    wait_for("the approval on the page", lambda: rig.text("display") == "APPROVED")
    wait_for("the response file on the page", lambda: "0,ОДОБРЕНО" in rig.text("pc-response"))
    rig.shot("approved")

    rig.click("save")
    saved = wait_for("the saved case", lambda: rig.text("saved").replace("Saved as ", "") or None)
    case = open(saved, encoding="utf-8").read()
    for want in ('exit code=0', 'response line=1 text="0,ОДОБРЕНО"', 'cheque contains="ОПЛАТА\\n',
                 "answer code=0"):
        check(want in case, "the saved case lacks " + want + ":\n" + case)
    played = subprocess.run([rig.sim, "--case", saved, "--molvex", os.path.join(rig.folder, "molvex"), "--verbose"],
                            capture_output=True, text=True, timeout=120)
    check(played.returncode == 0 and played.stdout.startswith("ok "),
          "the saved case played back: " + played.stdout + played.stderr)


def declined_by_keyboard(rig):
    """Response code 05 chosen and sent with the keyboard alone."""
    from selenium.webdriver.common.keys import Keys
    molvex = rig.molvex("1", "25000")
    rig.wait_request()
    wait_for("a fresh request", lambda: rig.text("req-amount").startswith("250.00"))
    select = rig.el("decline-code")
    select.send_keys(Keys.HOME)  # the first code, 05
    check(select.get_attribute("value") == "05", "the chosen code: " + select.get_attribute("value"))
    select.send_keys(Keys.TAB)
    active = rig.js("return document.activeElement.id")
    check(active == "decline", "Tab from the code goes to " + active)
    rig.driver.switch_to.active_element.send_keys(Keys.ENTER)
    code, out = rig.finish(molvex)
    check(code == 99 and "return:99" in out, "molvex ended with %d: %s" % (code, out))
    first = rig.file("e").splitlines()[0]
    check(first.startswith("4405,"), "response file line 1: " + first)
    wait_for("the decline on the page", lambda: rig.text("display") == "DECLINED")
    rig.shot("declined-05")


def signature_drawn(rig):
    """A stroke drawn with pointer moves arrives in molvex's picture."""
    from selenium.webdriver.common.action_chains import ActionChains
    molvex = rig.molvex("1", "5000")
    rig.wait_request()
    wait_for("a fresh request", lambda: rig.text("req-amount").startswith("50.00"))
    canvas = rig.el("sig-canvas")
    rig.js("arguments[0].scrollIntoView({block: 'center'})", canvas)
    box = rig.js("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", canvas)
    width, height = box
    # A horizontal stroke at half height from 20 % to 80 % of the width, then
    # a short vertical one after a pen lift.
    chain = ActionChains(rig.driver)
    chain.move_to_element_with_offset(canvas, int(-0.3 * width), 0).click_and_hold()
    for _ in range(12):
        chain.move_by_offset(int(0.05 * width), 0)
    chain.release()
    chain.move_to_element_with_offset(canvas, int(0.35 * width), int(-0.3 * height)).click_and_hold()
    for _ in range(6):
        chain.move_by_offset(0, int(0.05 * height))
    chain.release().perform()
    rig.shot("signature-drawn")
    rig.click("sig-send")
    wait_for("the picture on the page", lambda: rig.js(
        "const i = document.getElementById('picture'); return !i.hidden && i.complete && i.naturalWidth > 0"))
    check(rig.js("return document.getElementById('picture').naturalWidth") == 384, "the picture's width")
    rig.click("approve")
    code, out = rig.finish(molvex)
    check(code == 0, "molvex ended with %d: %s" % (code, out))
    rows = bmp_pixels(rig.file("LW.BMP", encoding=None))
    black = [(x, y) for y, row in enumerate(rows) for x, b in enumerate(row) if b]
    check(black, "the picture is blank")
    # The horizontal stroke: a long run of black on one row near the middle
    # of the pad (the canvas is 160 capture pixels high; x is shifted by 48).
    longest = max(sum(row[48:]) for row in rows[70:90])
    check(longest > 100, "no horizontal stroke in rows 70-89 (longest run %d)" % longest)
    xs = [x for x, y in black if 70 <= y < 90]
    check(48 + 40 <= min(xs) <= 48 + 70 and 48 + 180 <= max(xs) <= 48 + 220,
          "the stroke spans x %d-%d" % (min(xs), max(xs)))
    check(not any(any(row) for row in rows[:20]), "black pixels where nothing was drawn")
    vertical = {y for x, y in black if 48 + 210 <= x <= 48 + 222}
    check(len(vertical) > 30, "the second stroke after the pen lift is missing")
    rig.shot("signature-picture")


def terminal_on_tcp(rig):
    """The terminal on TCP: the signature goes in the answer (tag 0x5F01)."""
    env = dict(os.environ, TMPDIR=rig.out)
    folder = subprocess.run([rig.sim, "--prepare", "--molvex", os.path.join(rig.folder, "molvex")], env=env,
                            check=True, capture_output=True, text=True).stdout.strip()
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(os.path.join(folder, "pinpad.ini"), "a") as ini:
        ini.write("PinpadIPAddr=127.0.0.1\nPinpadIPPort=%d\n" % port)
    err = open(os.path.join(rig.out, "pinpad-sim-terminal.err"), "w")
    proc = subprocess.Popen([rig.sim, "--web", "0", "--tcp", str(port), "--folder", folder, "--cases", rig.cases],
                            stdout=subprocess.PIPE, stderr=err, text=True)
    molvex = None
    try:
        url = next(line.split()[1] for line in proc.stdout if line.startswith("page "))
        rig.driver.get(url)
        molvex = subprocess.Popen(["./molvex", "1", "7000"], cwd=folder, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        rig.wait_request()
        rig.click("sig-sample")
        rig.click("sig-send")
        wait_for("the signature kept for the answer", lambda: "with the final answer" in rig.text("sig-note"))
        rig.click("approve")
        out, _ = molvex.communicate(timeout=60)
        check(molvex.returncode == 0 and "return:0" in out, "molvex ended with %d: %s" % (molvex.returncode, out))
        wait_for("the answer with the signature", lambda: "hex-5F01=" in rig.text("steps"))
        with open(os.path.join(folder, "LW.BMP"), "rb") as f:
            rows = bmp_pixels(f.read())
        check(sum(sum(row) for row in rows) > 100, "the terminal's signature picture is blank")
        rig.shot("terminal-approved")
        rig.click("save")
        saved = wait_for("the saved case", lambda: rig.text("saved").replace("Saved as ", "") or None)
        played = subprocess.run([rig.sim, "--case", saved, "--molvex", os.path.join(folder, "molvex")],
                                capture_output=True, text=True, timeout=120)
        check(played.returncode == 0, "the terminal's saved case played back: " + played.stdout + played.stderr)
    finally:
        if molvex is not None and molvex.poll() is None:
            molvex.kill()
            molvex.wait()
        proc.terminate()
        proc.wait(10)
        err.close()


def phone_sized(rig):
    rig.driver.set_window_size(400, 900)
    rig.driver.refresh()
    rig.open()
    overflow = rig.js("return document.documentElement.scrollWidth")
    check(overflow <= 400, "the page is %d pixels wide in a 400-pixel window" % overflow)
    rig.shot("phone-400px")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--molvex", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    rig = Rig(args.sim, args.molvex, args.out)
    failed = []
    try:
        for test in (token_needed, link_down_page, approved_by_clicks, declined_by_keyboard, signature_drawn,
                     terminal_on_tcp, phone_sized):
            try:
                test(rig)
                print("ok", test.__name__, flush=True)
            except Exception:  # noqa: BLE001 - every failure is reported, then the next test runs
                failed.append(test.__name__)
                print("FAILED", test.__name__, flush=True)
                traceback.print_exc()
                rig.shot("failed-" + test.__name__)
    finally:
        rig.close()
    print("output kept in", args.out)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
