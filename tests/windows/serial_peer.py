#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a Windows test program under wine with COM5, COM6, COM7, COM9 and COM10 on
pseudo-terminals and plays the far end of each line:

- COM9: a loopback plug, every byte goes back;
- COM7: a self-feedback bus whose echo of the third byte of every packet has a bit
  flipped;
- COM10: a self-feedback bus with a servo behind it that answers every instruction
  packet (a read, op 0x02, with position 0x155; anything else with an empty status);
- COM5 and COM6: two ends of one cable: what COM5 sends arrives on COM6 and the other
  way round, so a test hears on one port what the other put on the line.

The wine prefix is WINEPREFIX; its dosdevices links com5, com6, com7, com9 and com10
point at the terminals for the run, and com8 is removed so that COM8 has no device.
(Wine links com1 to com4 to the machine's own serial ports; the tests leave them alone.)
Usage: serial_peer.py PROGRAM [ARGS...]; the exit status is the program's.
"""
import os
import select
import subprocess
import sys
import threading
import tty


def packet(ident, op, params):
    p = [0xFF, 0xFF, ident, len(params) + 2, op] + list(params)
    p.append(~sum(p[2:]) & 0xFF)
    return bytes(p)


class Line:
    def __init__(self, name, echo, corrupt_at=None, servo=False):
        self.name = name
        self.echo = echo
        self.partner = None  # the line that hears what this one receives
        self.corrupt_at = corrupt_at
        self.servo = servo
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.so_far = bytearray()

    def answer(self, data):
        out = bytearray()
        for b in data:
            if self.corrupt_at is not None and len(self.so_far) == self.corrupt_at:
                out.append(b ^ 0x10)
            else:
                out.append(b)
            self.so_far.append(b)
            p = self.so_far
            if len(p) >= 2 and (p[0] != 0xFF or p[1] != 0xFF) and not self.echo:
                self.so_far = bytearray()
            elif len(p) >= 4 and len(p) == p[3] + 4:
                if self.servo:
                    params = [0x55, 0x01] if p[4] == 0x02 else []
                    out += packet(p[2], 0x00, params)
                self.so_far = bytearray()
        return bytes(out)


def serve(lines, stop):
    by_fd = {line.master: line for line in lines}
    while not stop.is_set():
        ready, _, _ = select.select(list(by_fd), [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except (BlockingIOError, OSError):
                continue
            line = by_fd[fd]
            if line.partner is not None:
                fd, reply = line.partner.master, data
            else:
                reply = line.answer(data)
            while reply:
                try:
                    reply = reply[os.write(fd, reply):]
                except BlockingIOError:
                    select.select([], [fd], [], 0.05)


def main():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        sys.exit("serial_peer.py: WINEPREFIX is not set")
    devices = os.path.join(prefix, "dosdevices")
    os.makedirs(devices, exist_ok=True)
    lines = {
        "com9": Line("com9", echo=False),
        "com7": Line("com7", echo=True, corrupt_at=2),
        "com10": Line("com10", echo=True, servo=True),
        "com5": Line("com5", echo=False),
        "com6": Line("com6", echo=False),
    }
    lines["com5"].partner, lines["com6"].partner = lines["com6"], lines["com5"]
    for name in ("com5", "com6", "com7", "com8", "com9", "com10"):
        link = os.path.join(devices, name)
        if os.path.lexists(link):
            os.remove(link)
        if name in lines:
            os.symlink(lines[name].path, link)
    stop = threading.Event()
    server = threading.Thread(target=serve, args=(list(lines.values()), stop), daemon=True)
    server.start()
    try:
        status = subprocess.call(["wine"] + sys.argv[1:])
    finally:
        stop.set()
        server.join()
        for name in lines:
            os.remove(os.path.join(devices, name))
    sys.exit(status)


if __name__ == "__main__":
    main()
