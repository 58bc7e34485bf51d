#!/usr/bin/env python3
"""Processor time of a modal screen that waits for a key, and the delay from
a key typed on the console to the screen's reply.

The screen program of the ui tests runs one editor screen in a tmux session
of 80 by 24. First it waits untouched for a few seconds and its processor
time is read from /proc; then, twenty times over, Enter is typed and the
time until the reply file appears is taken. A key typed on the console is
taken up by the same wait that follows the PIN pad, so this is the delay
before the reply record can leave for the PIN pad.

    modal_screen.py BUILD_BIN_DIR
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def tlv(tag, value):
    t = tag.to_bytes(4, 'big').lstrip(b'\0')
    return t + bytes([len(value)]) + value


def number(tag, v):
    return tlv(tag, v.to_bytes(4, 'big'))


def screen_records():
    control = number(0xDF0D, 1) + number(0xDF8041, 2) + number(0xDF8043, 8) + number(0xDF8045, 15)
    return tlv(0xFF24, number(0xDF0B, 130) + tlv(0xFF25, control))


def request():
    # No time-out: a bit in 0x00FF0000 (a non-zero top byte would make it a wallpaper).
    r = struct.pack('>III', 130, 0, 0x00010000)
    return r + struct.pack('>IIII', 1, 0x0600, 0, 0) + b'42\0\0'


def tmux(sock, *args):
    return subprocess.run(['tmux', '-L', sock, '-f', '/dev/null', *args], capture_output=True, text=True)


def start(folder, program, sock):
    with open(os.path.join(folder, 'records.tlv'), 'wb') as f:
        f.write(screen_records())
    with open(os.path.join(folder, 'request.bin'), 'wb') as f:
        f.write(request())
    with open(os.path.join(folder, 'pinpad.ini'), 'w') as f:
        f.write('CodePage=UTF8\n')
    tmux(sock, 'new-session', '-d', '-x', '80', '-y', '24', '-c', folder, 'env LANG=C.UTF-8 ' + program)
    for _ in range(200):
        if '42' in tmux(sock, 'capture-pane', '-p').stdout:
            return True
        time.sleep(0.02)
    return False


def pid_of(program):
    out = subprocess.run(['pgrep', '-n', '-f', program], capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def main():
    program = os.path.join(os.path.abspath(sys.argv[1]), 'molvex_screen_demo')
    sock = 'bench-screens-%d' % os.getpid()
    try:
        with tempfile.TemporaryDirectory() as folder:
            if not start(folder, program, sock):
                sys.exit('the screen did not show')
            pid = pid_of(program)
            before, t0 = cpu_seconds(pid), time.monotonic()
            time.sleep(5)
            share = (cpu_seconds(pid) - before) / (time.monotonic() - t0) * 100
            tmux(sock, 'kill-server')
        delays, references = [], []
        for run in range(20):
            sock = 'bench-screens-%d-%d' % (os.getpid(), run)
            with tempfile.TemporaryDirectory() as folder:
                if not start(folder, program, sock):
                    sys.exit('the screen did not show (run %d)' % run)
                reply = os.path.join(folder, 'reply.hex')
                # The reference: a key that the screen ignores, typed the same way.
                r0 = time.monotonic()
                tmux(sock, 'send-keys', 'F12')
                references.append((time.monotonic() - r0) * 1000)
                t0 = time.monotonic()
                tmux(sock, 'send-keys', 'Enter')
                while not os.path.exists(reply) or os.path.getsize(reply) == 0:
                    time.sleep(0.001)
                delays.append((time.monotonic() - t0) * 1000)
                tmux(sock, 'kill-server')
        print('processor time while waiting: %.2f %% of one core' % share)
        print('key to reply: median %.1f ms, max %.1f ms (20 keys, tmux send-keys included)'
              % (statistics.median(delays), max(delays)))
        print('reference, tmux send-keys alone: median %.1f ms (ratio %.2f)'
              % (statistics.median(references), statistics.median(delays) / statistics.median(references)))
    finally:
        tmux(sock, 'kill-server')


if __name__ == '__main__':
    main()
