#!/usr/bin/env python3
"""Windows and input against a private Xvfb: the programs of tests/ui/windows/
run through the real vlt while xdotool (XTest), xclip, ImageMagick's import
(XGetImage) and our xtool (WM_DELETE_WINDOW, an XDND source) act on them.

Usage: windows_test.py VLT XTOOL"""
import os
import select
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb import Xvfb  # noqa: E402

vlt, xtool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows")
failures = []


class Program:
    """A program running with its output read line by line."""

    def __init__(self, name, env):
        self.name = name
        self.proc = subprocess.Popen([vlt, os.path.join(here, name + ".vlt")], cwd=here, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b""
        self.lines = []
        self.next_line()  # home=
        self.next_line()  # guid=

    def next_line(self, timeout=30):
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise RuntimeError(f"{self.name}: no more output after {self.lines}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1")

    def until(self, want):
        while True:
            line = self.next_line()
            self.lines.append(line)
            if line == want:
                return

    def finish(self):
        out, err = self.proc.communicate(timeout=30)
        rest = (self.buffer + out).decode("latin-1").split("\n")
        self.lines += [x for x in rest if x]
        return self.proc.returncode, err.decode("latin-1")


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n--- got\n" + "\n".join(map(str, got)) + "\n--- want\n" + "\n".join(map(str, want)))


def finish(prog, want, status=0, err_has=()):
    code, err = prog.finish()
    check(prog.name, prog.lines, want)
    if code != status:
        failures.append(f"{prog.name}: status {code}, want {status}\n{err[-2000:]}")
    for text in err_has:
        if text not in err:
            failures.append(f"{prog.name}: standard error lacks {text!r}\n{err[-2000:]}")


def input_events(env):
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=env, check=True)
    p = Program("input", env)
    p.until("ready")
    xdo("mousemove", "20", "30")
    xdo("click", "1")
    xdo("mousemove", "40", "50")
    xdo("click", "--repeat", "2", "--delay", "40", "3")
    for button in "4567":
        xdo("click", button)
    xdo("keydown", "shift", "click", "4", "keyup", "shift")
    xdo("key", "a", "F5", "shift", "Return", "ctrl+b", "Left", "KP_Home")
    xdo("keydown", "x", "keydown", "y", "keyup", "x", "keyup", "y")
    xdo("key", "q")
    finish(p, ["ready", "move 20 30", "click 20 30 0", "unclick 20 30 0", "move 40 50",
               "click 40 50 1", "unclick 40 50 1", "dclick 40 50 1", "unclick 40 50 1",
               "wheel 1 0 40 50", "wheel -1 0 40 50", "hwheel -1 0 40 50", "hwheel 1 0 40 50",
               "wheel 1 4 40 50",
               "key 97", "up 97", "key 65474", "up 65474", "key 13", "up 13", "key 2", "up 2",
               "key 65361", "up 65361", "key 65360", "up 65360",
               "key 120", "key 121", "up 120", "up 121", "key 113"])


def paint(env, label):
    p = Program("paint", env)
    p.until("painted")
    shot = subprocess.run(["import", "-window", "root", "-crop", "64x48+30+40", "-depth", "8", "rgb:-"],
                          env=env, capture_output=True, check=True).stdout
    want = bytearray()
    for y in range(48):
        for x in range(64):
            want += bytes([0, 255, 0]) if 48 <= x < 56 and y < 16 else bytes([(x * 4) & 255, (y * 5) & 255, (x + y) & 255])
    if shot != bytes(want):
        bad = next(i for i in range(min(len(shot), len(want))) if shot[i] != want[i]) if len(shot) == len(want) else -1
        failures.append(f"paint ({label}): the screen differs from the bitmap (first byte {bad}, {len(shot)} bytes)")
    subprocess.run(["xdotool", "key", "--window", window_id(env, "paint"), "q"], env=env, stderr=subprocess.DEVNULL)
    finish(p, ["painted"])


def window_id(env, title):
    out = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True,
                         text=True).stdout.split()
    if not out:
        raise RuntimeError(f"no window named {title}")
    return out[0]


def lifecycle(env):
    p = Program("lifecycle", env)
    p.until("sized 80 60")
    life = window_id(env, "life")
    subprocess.run([xtool, "close", life], env=env, check=True)
    p.until("after destroy nil nil")
    subprocess.run([xtool, "close", life], env=env, check=True)
    finish(p, ["child 11 21 50 40", "popup 300 310 40 30", "orphans nil nil", "placed -100 50 80 60", "ready",
               "moved -100 50", "sized 80 60", "close 1", "after destroy nil nil", "close 2", "destroyed",
               "child destroyed"])


def misc(env, tmp):
    subprocess.run(["xdotool", "mousemove", "5", "6"], env=env, check=True)
    joysticks = os.path.join(tmp, "joysticks")
    os.mkdir(joysticks)
    fifo = os.path.join(joysticks, "js0")
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDWR)
    # time, value, type (1 button, 2 axis, 0x80 initial state), number
    for value, kind, number in [(0, 0x82, 0), (1000, 2, 0), (-32767, 2, 1), (1, 1, 1), (1, 1, 3), (0, 1, 3)]:
        os.write(fd, struct.pack("<IhBB", 0, value, kind, number))
    p = Program("misc", dict(env, VELTA_JOYSTICK_DIR=joysticks))
    p.until("ready")
    subprocess.run(["xdotool", "key", "--window", window_id(env, "Velta"), "q"], env=env, stderr=subprocess.DEVNULL)
    finish(p, ["screen 1024 768", "mouse 5 6", "keyboard 0", "fullscreen 0 0 1024 768", "wrong size cursor nil",
               "cursor", "hide 0", "show 1", "joystick 0 33768 1 32768 2", "joystick 1 nil nil nil", "touch 0",
               "sensors nil", "accelerometer nil", "relative nil", "keyboard nil nil 0", "1.5", "power 0", "ready"],
           err_has=["fullscreen result=1 (1024,768)"])
    os.close(fd)


def clipboard(env):
    p = Program("clipboard", env)
    p.until("ready")
    got = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, text=True,
                         timeout=20).stdout
    check("clipboard served", [got], ["velta clip"])
    # xclip serves two requests: our check that it owns the selection, then the program's paste.
    server = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet", "-loops", "2"], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server.stdin.write(b"from xclip")
    server.stdin.close()
    while subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True,
                         timeout=20).stdout != b"from xclip":
        pass
    wid = window_id(env, "clip")
    subprocess.run(["xdotool", "key", "--window", wid, "p"], env=env, check=True)
    p.until("pasted from xclip")
    server.wait(timeout=20)
    # Large texts: served in one property, read back in pieces (INCR) from xclip.
    subprocess.run(["xdotool", "key", "--window", wid, "c"], env=env, check=True)
    p.until("large copy")
    got = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True,
                         timeout=20).stdout
    check("large copy served", [len(got), got[:12]], [10 << 17, b"012345678901"])
    # Beyond what one request may carry (16 MiB on Xvfb): served in pieces (INCR), to two readers at once.
    subprocess.run(["xdotool", "key", "--window", wid, "h"], env=env, check=True)
    p.until("huge copy")
    readers = [subprocess.Popen(["xclip", "-selection", "clipboard", "-o"], env=env, stdout=subprocess.PIPE)
               for _ in range(2)]
    want = b"0123456789abcdefghijklmnopqrstuvwxyz!" * (1 << 19)
    for r in readers:
        got = r.communicate(timeout=60)[0]
        check("huge copy served in pieces", [len(got), got == want], [len(want), True])
    text = bytes(range(32, 127)) * 40000  # beyond what xclip sends in one piece
    server = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet", "-loops", "2"], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server.stdin.write(text)
    server.stdin.close()
    while subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True,
                         timeout=20).stdout != text:
        pass
    subprocess.run(["xdotool", "key", "--window", wid, "l"], env=env, check=True)
    p.until(f"large paste {len(text)}")
    server.wait(timeout=20)
    subprocess.run(["xdotool", "key", "--window", wid, "q"], env=env, stderr=subprocess.DEVNULL)
    finish(p, ["velta clip", "own velta clip", "ready", "pasted from xclip", "large copy", "huge copy",
               f"large paste {len(text)}"])


def drop(env, tmp):
    files = os.path.join(tmp, "dropped")
    os.makedirs(os.path.join(files, "sub"))
    for name in ["a b.txt", "back\\slash"]:
        open(os.path.join(files, name), "w").close()
    uris = [f"file://{files}/a%20b.txt", f"file://localhost{files}/sub", "file:///nonexistent/x",
            f"file://elsewhere.example{files}/a%20b.txt", f"file://{files}/back%5Cslash"]
    p = Program("drop", env)
    p.until("ready")
    wid = window_id(env, "drop")
    results = []
    for _ in range(3):
        results.append(subprocess.run([xtool, "drop", wid, "45", "65", *uris], env=env, capture_output=True,
                                      text=True, timeout=60).stdout.strip())
    check("drop finished", results, ["finished 1"] * 3)
    paths = [f"{files}/a b.txt", f"{files}/sub/", f"{files}/back\\slash"]
    finish(p, ["ready"] + (["drop 25 35"] + paths) * 3)


def faults(env):
    p = Program("faults", env)
    p.until("ready")
    p.until("paint destroyed its window")
    subprocess.run([xtool, "close", window_id(env, "failing")], env=env, check=True)
    finish(p, ["ready", "paint destroyed its window", "destroy callback fails"])


def no_display():
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.pop("VELTA_LOG", None)
    p = Program("nodisplay", env)
    finish(p, ["window nil", "screen nil", "mouse nil", "cursor size nil", "queries nil nil", "keyboard 0", "text", "paste nil", "cursor nil", "show 0",
               "touch 0", "shown nil", "done"], err_has=["no display (DISPLAY is not set)"])


with tempfile.TemporaryDirectory() as tmp:
    base = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(tmp, "docs"))
    base.pop("VELTA_LOG", None)
    def attempt(scenario, *args):
        try:
            scenario(*args)
        except Exception as e:  # one broken scenario must not hide the others
            failures.append(f"{scenario.__name__}: {e!r}")

    attempt(no_display)
    with Xvfb() as display:
        env = dict(base, DISPLAY=display)
        attempt(input_events, env)
        attempt(input_events, dict(env, VELTA_GC_STRESS="1"))
        attempt(paint, env, "shared memory")
        attempt(paint, dict(env, VELTA_NO_SHM="1"), "plain requests")
        attempt(lifecycle, env)
        attempt(misc, env, tmp)
        attempt(clipboard, env)
        attempt(drop, env, tmp)
        attempt(faults, env)

if failures:
    print("\n\n".join(failures))
    sys.exit(1)
print("ok")
