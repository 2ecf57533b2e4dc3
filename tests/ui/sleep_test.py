#!/usr/bin/env python3
"""Sleep notices (powerCb) from a private D-Bus standing in for the system
bus: our sleeptool takes logind's name there and emits PrepareForSleep as
logind does, or sends it from a connection that does not own the name.

Usage: sleep_test.py VLT SLEEPTOOL"""
import os
import select
import signal
import subprocess
import sys

vlt, tool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows")
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n--- got\n" + "\n".join(map(str, got)) + "\n--- want\n" + "\n".join(map(str, want)))


def run(name, env):
    return subprocess.Popen([vlt, os.path.join(here, name + ".vlt")], cwd=here, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class Lines:
    """A process's output read line by line without blocking past a timeout."""

    def __init__(self, stream, what):
        self.stream, self.what, self.buffer = stream, what, b""

    def __call__(self, timeout=30):
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.stream], [], [], timeout)
            chunk = os.read(self.stream.fileno(), 4096) if ready else b""
            if not chunk:
                raise RuntimeError(f"no more output from {self.what}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1")


class Client:
    """A sleeptool connection, driven a command at a time."""

    def __init__(self, address):
        self.proc = subprocess.Popen([tool, address], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.line = Lines(self.proc.stdout, "sleeptool")

    def __call__(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        if self.line() != "done":
            raise RuntimeError(f"sleeptool: {command} failed")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def notices(address, base):
    logind, other = Client(address), Client(address)
    try:
        logind("own")
        p = run("sleep", dict(base, VELTA_SLEEP_BUS=address))
        line = Lines(p.stdout, "sleep.vlt")
        while line() != "ready":
            pass
        other("direct true")       # never the owner: addressed to us alone
        other("emit true")         # the bus does not pass it on
        logind("emit true")
        logind("emit false")
        logind("release")
        logind("direct false")     # no longer the owner
        other("own")               # the new owner is heard from
        other("emit true")
        other("emit false")
        out, err = p.communicate(timeout=30)
        lines = [x for x in (line.buffer + out).decode("latin-1").split("\n") if x]
        check("sleep notices", lines, ["4 (12/4) suspend", "12 (12/4) resume", "4 (12/4) suspend", "12 (12/4) resume"])
        if p.returncode != 0:
            failures.append(f"sleep: status {p.returncode}\n{err.decode('latin-1')[-2000:]}")
    finally:
        logind.close()
        other.close()


def no_bus(base, tmp_address):
    p = run("nobus", dict(base, VELTA_SLEEP_BUS=tmp_address))
    out, err = p.communicate(timeout=30)
    lines = [x for x in out.decode("latin-1").split("\n") if x and not x.startswith(("home=", "guid="))]
    check("no bus", lines, ["0", "0", "0", "still running"])
    said = [x for x in err.decode("latin-1").split("\n") if x.startswith("no sleep notices:")]
    if len(said) != 1:
        failures.append(f"no bus: want one log line about sleep notices, got {said}\n{err.decode('latin-1')[-2000:]}")


base = dict(os.environ)
base.pop("VELTA_LOG", None)
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
try:
    address = Lines(daemon.stdout, "dbus-daemon")()
    for scenario, args in [(notices, (address, base)), (no_bus, (base, "unix:path=/nonexistent/velta-bus"))]:
        try:
            scenario(*args)
        except Exception as e:  # one broken scenario must not hide the others
            failures.append(f"{scenario.__name__}: {e!r}")
finally:
    os.kill(daemon.pid, signal.SIGTERM)
    daemon.wait(timeout=10)

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("ok")
