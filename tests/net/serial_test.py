#!/usr/bin/env python3
"""Serial ports through a pseudo-terminal pair: Velta opens the terminal end
as its port; the test holds the other end. All 256 byte values go each way,
and the line settings Velta asked for are read back with tcgetattr."""
import os
import pty
import select
import subprocess
import sys
import termios

vlt = sys.argv[1]
program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "serial.vlt")
failures = []
CMSPAR = 0o10000000000  # not in the termios module; Linux value

master, slave = pty.openpty()
name = os.ttyname(slave)
p = subprocess.Popen([vlt, program, name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=dict(os.environ, VELTA_LOG="program"))


def read_exactly(fd, n):
    data = b""
    while len(data) < n:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            break
        data += os.read(fd, n - len(data))
    return data


def line():
    return p.stdout.readline().decode("latin-1").rstrip("\n")


def settings(want_speed, want_flags, name):
    attrs = termios.tcgetattr(slave)
    cflag, ispeed, ospeed = attrs[2], attrs[4], attrs[5]
    # The pseudo-terminal driver forces 8 data bits without parity (CSIZE,
    # PARENB); the other line bits and the speeds are kept as set.
    mask = termios.PARODD | CMSPAR | termios.CSTOPB | termios.CRTSCTS
    if ispeed != want_speed or ospeed != want_speed or cflag & mask != want_flags:
        failures.append(f"{name}: speeds {ispeed} {ospeed}, flags {cflag & mask:o}, want {want_speed} {want_flags:o}")
    if attrs[3] & (termios.ICANON | termios.ECHO) or attrs[0] & (termios.IXON | termios.IXOFF | termios.ICRNL):
        failures.append(f"{name}: not in raw mode")


p.stdout.readline()
p.stdout.readline()  # the start-up lines
want = [
    "nil", "nil", "nil", "nil", "nil", "nil",
    "open: 115200 8 bits no parity 1 stop bit",
    "nil",  # a second open of a port in use
    "nil",  # nothing has arrived
    "nil",  # an offset at the end
    "256",
]
got = [line() for _ in want]
if got != want:
    failures.append(f"opening: {got!r}, want {want!r}")
if read_exactly(master, 256) != bytes(range(256)):
    failures.append("Velta's 256 bytes did not arrive in order")
settings(termios.B115200, 0, "8N1")
os.write(master, bytes(reversed(range(256))))
want = ["256 bytes received in order", "nil", "reopened: 9600 7 bits mark parity 2 stop bits"]
got = [line() for _ in want]
if got != want:
    failures.append(f"receiving: {got!r}, want {want!r}")
settings(termios.B9600, termios.PARODD | CMSPAR | termios.CSTOPB, "7M2")
os.write(master, b"bye")
out, err = p.communicate(timeout=60)
if out.decode("latin-1") != "done: bye\n" or p.returncode != 0:
    failures.append(f"end: {out!r}, status {p.returncode}\n{err.decode('latin-1')[-2000:]}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("1 passed, 0 failed")
