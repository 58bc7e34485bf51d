#!/usr/bin/env python3
"""A noisy serial line between molvex and the PIN pad simulator.

Makes a pseudo-terminal, points LINK (molvex's "ttyS99") at it, opens the
simulator's device PEER, and copies bytes both ways, dropping or flipping one
bit of each byte with probability RATE (half of them dropped, half
corrupted). Ends on SIGTERM and then prints what it did to each direction.

Usage: noise_relay.py LINK PEER RATE SEED
"""
import os
import pty
import random
import select
import signal
import sys
import termios
import tty

def main():
    link, peer, rate, seed = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    master, slave = pty.openpty()
    tty.setraw(slave)
    try:
        os.unlink(link)
    except FileNotFoundError:
        pass
    os.symlink(os.ttyname(slave), link)
    far = os.open(peer, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(far)
    rng = random.Random(seed)
    # [bytes passed, dropped, corrupted] per direction
    stats = {"to-pinpad": [0, 0, 0], "to-pc": [0, 0, 0]}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    def follow_speed():
        # The simulator listens at the speed molvex set on its own end of the
        # line (a speed change is part of the protocol): carry it across.
        mine = termios.tcgetattr(slave)
        theirs = termios.tcgetattr(far)
        if theirs[4:6] != mine[4:6]:
            theirs[4:6] = mine[4:6]
            termios.tcsetattr(far, termios.TCSANOW, theirs)

    def mangle(data, counts):
        out = bytearray()
        for b in data:
            r = rng.random()
            if r < rate / 2:
                counts[1] += 1
                continue
            if r < rate:
                counts[2] += 1
                b ^= 1 << rng.randrange(8)
            counts[0] += 1
            out.append(b)
        return bytes(out)

    # The slave end stays open here, so the master never sees a hang-up when
    # molvex closes the port between runs.
    # Once the simulator has gone its end reads as an error for ever: stop
    # listening to it (molvex then just hears nothing, as on a dead line).
    sources = [master, far]
    while not stop:
        try:
            ready, _, _ = select.select(sources, [], [], 0.2)
        except InterruptedError:
            continue
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                if fd == far:
                    sources = [master]
                continue
            if fd == master:
                follow_speed()
                try:
                    os.write(far, mangle(data, stats["to-pinpad"]))
                except OSError:
                    pass  # the simulator has gone
            else:
                os.write(master, mangle(data, stats["to-pc"]))
    for direction, (passed, dropped, corrupted) in stats.items():
        print(f"{direction}: {passed} passed, {dropped} dropped, {corrupted} corrupted")

if __name__ == "__main__":
    main()
