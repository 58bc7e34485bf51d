#!/usr/bin/env python3
"""Screens of the real molvex against pinpad-sim: the delay from a key typed
on the console to the reply record at the PIN pad, and molvex's processor
time while a modal screen waits.

molvex runs in a tmux session of 80 by 24 with its screens shown; pinpad-sim
plays a purchase whose PIN pad asks for twenty modal screens in a row, each
a menu of one item without a time-out. The first screen is left alone for a
few seconds while molvex's processor time is read from /proc; then each
screen is answered with Enter, and the delay runs from just before the key
is typed to the moment pinpad-sim logged the reply (both on the monotonic
clock). The keys are typed through one tmux client in control mode that
stays attached, so that starting a tmux process for every key is not
counted; a second series types them with a fresh `tmux send-keys` each, as
a cashier's key would never be, for comparison, and `tmux send-keys` alone,
with a key that no screen waits for, is the reference.

    pinpad_screens.py BUILD_BIN_DIR [--wait SECONDS]
Exit status 1 when the median delay is above 50 ms or the processor share
above 1 %.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KEYS = 20  # per series
SCREEN = 130


def tlv(tag, value):
    t = tag.to_bytes(4, 'big').lstrip(b'\0')
    n = len(value)
    length = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
    return t + length + value


def number(tag, v, size=4):
    return tlv(tag, v.to_bytes(size, 'big'))


def parameter_file():
    # A title and a menu below it, the whole display wide.
    title = (number(0xDF0D, 1, 1) + number(0xDF8041, 0, 1) + number(0xDF8042, 0, 2) + number(0xDF8043, 0, 2) +
             number(0xDF8044, 9999, 2) + number(0xDF8045, 7, 2) + tlv(0xDF8047, b'BENCH'))
    menu = (number(0xDF0D, 2, 1) + number(0xDF8041, 7, 1) + number(0xDF8042, 0, 2) + number(0xDF8043, 9501, 2) +
            number(0xDF8044, 9999, 2) + number(0xDF8045, 31, 2))
    return tlv(0xFF24, number(0xDF0B, SCREEN) + tlv(0xFF25, title) + tlv(0xFF25, menu))


def scenario():
    lines = ['name text="modal screens answered from the console"', '[pinpad]', 'expect op=1']
    for n in range(2 * KEYS):
        # Flags 0x00100000: a menu of one item is shown, not chosen at once.
        lines.append('screen-param id=2 flags=0x00100000 text="\\\\KEY%02d" text2=0' % n)
        lines.append('screen number=%d want-result=8300 within=600000' % SCREEN)
    lines.append('answer code=0 auth=BENCH1 rrn=600000000130 slip=0130 terminal=00012345 message="OK"')
    return '\n'.join(lines) + '\n'


def tmux(sock, *args):
    return subprocess.run(['tmux', '-L', sock, '-f', '/dev/null', *args], capture_output=True, text=True)


def shown(sock, text, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if text in tmux(sock, 'capture-pane', '-p').stdout:
            return True
        time.sleep(0.005)
    return False


def replies(transcript):
    try:
        with open(transcript) as f:
            return [int(m.group(1)) for m in re.finditer(r'^screen \d+ result=\d+ .* at=(\d+)$', f.read(), re.M)]
    except FileNotFoundError:
        return []


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('bin')
    ap.add_argument('--wait', type=float, default=10.0, help='seconds the first screen is left alone')
    a = ap.parse_args()
    bin_dir = os.path.abspath(a.bin)
    sock = 'bench-pinpad-screens-%d' % os.getpid()
    sim = None
    with tempfile.TemporaryDirectory() as folder:
        try:
            os.mkdir(os.path.join(folder, 'lock'))
            shutil.copy(os.path.join(bin_dir, 'molvex'), os.path.join(folder, 'molvex'))
            with open(os.path.join(folder, 'pinpad.ini'), 'w') as f:
                f.write('LockPath=%s/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\n'
                        'ShowScreens=1\nCodePage=UTF8\n' % folder)
            with open(os.path.join(folder, 'OPT0.R'), 'wb') as f:
                f.write(parameter_file())
            case = os.path.join(folder, 'case.scn')
            with open(case, 'w') as f:
                f.write(scenario())
            transcript = os.path.join(folder, 'pinpad.txt')
            sim = subprocess.Popen([os.path.join(bin_dir, 'pinpad-sim'), '--scenario', case, '--pty', folder,
                                    '--transcript', transcript], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(500):
                if os.path.exists(os.path.join(folder, 'ttyS99')):
                    break
                time.sleep(0.01)
            tmux(sock, 'new-session', '-d', '-x', '80', '-y', '24', '-c', folder,
                 'env LANG=C.UTF-8 ./molvex 1 10000; echo $? > molvex.rc; sleep 30')
            if not shown(sock, 'KEY00'):
                sys.exit('the first screen did not show:\n' + tmux(sock, 'capture-pane', '-p').stdout)
            pid = int(subprocess.run(['pgrep', '-n', '-f', '^./molvex 1 10000'], capture_output=True,
                                     text=True).stdout.split()[0])
            before, t0 = cpu_seconds(pid), time.monotonic()
            time.sleep(a.wait)
            share = (cpu_seconds(pid) - before) / (time.monotonic() - t0) * 100

            control = subprocess.Popen(['tmux', '-L', sock, '-f', '/dev/null', '-C', 'attach'],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
            delays, spawned, references = [], [], []
            for n in range(2 * KEYS):
                if not shown(sock, 'KEY%02d' % n):
                    sys.exit('screen %d did not show' % n)
                if n >= KEYS:
                    r0 = time.monotonic()
                    tmux(sock, 'send-keys', 'F12')  # the reference: no screen takes F12
                    references.append((time.monotonic() - r0) * 1000)
                    time.sleep(0.1)  # let the ignored key go by
                t0 = time.monotonic()
                if n < KEYS:
                    control.stdin.write('send-keys Enter\n')
                    control.stdin.flush()
                else:
                    tmux(sock, 'send-keys', 'Enter')
                while len(replies(transcript)) <= n:
                    if time.monotonic() - t0 > 10:
                        sys.exit('no reply to screen %d' % n)
                    time.sleep(0.0005)
                (delays if n < KEYS else spawned).append(replies(transcript)[n] / 1000.0 - t0 * 1000)
            control.stdin.close()
            control.wait()
            for _ in range(1000):
                if os.path.exists(os.path.join(folder, 'molvex.rc')):
                    break
                time.sleep(0.01)
        finally:
            tmux(sock, 'kill-server')
            if sim is not None:
                sim.terminate()
                sim.wait()
    median = statistics.median(delays)
    print('molvex processor time while a modal screen waits: %.2f %% of one core (%.0f s)' % (share, a.wait))
    print('key to reply record at the PIN pad: median %.1f ms, min %.1f ms, max %.1f ms (%d keys)'
          % (median, min(delays), max(delays), len(delays)))
    print('the same with a tmux process started per key: median %.1f ms, max %.1f ms (%d keys)'
          % (statistics.median(spawned), max(spawned), len(spawned)))
    print('reference, tmux send-keys alone: median %.1f ms (ratio %.2f)'
          % (statistics.median(references), statistics.median(spawned) / statistics.median(references)))
    sys.exit(0 if median <= 50 and share <= 1.0 else 1)


if __name__ == '__main__':
    main()
