#!/usr/bin/env python3
"""Drops under load, run by hand (not by CTest: it takes minutes and needs a
busy machine to show anything). Each round starts tests/ui/windows/drop.vlt
and drops on it three times with xtool; a drop that never finishes is a
lost event. Busy loops keep the cores loaded meanwhile, so that the window
layer's pump and the display's writes interleave in every way.

Usage: drop_stress.py VLT XTOOL [ROUNDS [COPIES [BUSY]]]
  (defaults: 150 rounds in each of 4 copies, 3 busy loops)

Before the pump stopped flushing after its last look at the queue, a few of
600 rounds lost an event (XdndPosition or the drop's SelectionNotify) there."""
import multiprocessing
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb import Xvfb  # noqa: E402

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows")


def rounds(vlt, xtool, count):
    lost = 0
    with tempfile.TemporaryDirectory() as tmp, Xvfb() as display:
        env = dict(os.environ, DISPLAY=display)
        env.pop("VELTA_LOG", None)
        os.makedirs(os.path.join(tmp, "sub"))
        uris = [f"file://{tmp}/sub"]
        for n in range(count):
            p = subprocess.Popen([vlt, os.path.join(here, "drop.vlt")], cwd=here, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            while p.stdout.readline().strip() != b"ready":
                pass
            wid = []
            while not wid:
                wid = subprocess.run(["xdotool", "search", "--name", "^drop$"], env=env, capture_output=True,
                                     text=True).stdout.split()
            results = [subprocess.run([xtool, "drop", wid[0], "45", "65", *uris], env=env, capture_output=True,
                                      text=True, timeout=60).stdout.strip() for _ in range(3)]
            if results != ["finished 1"] * 3:
                lost += 1
                print(f"round {n}: {results}", flush=True)
                p.kill()
            p.wait()
    return lost


def busy():
    while True:
        pass


if __name__ == "__main__":
    vlt, xtool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    count, copies, loops = (int(a) for a in (sys.argv[3:] + ["150", "4", "3"][len(sys.argv) - 3:]))
    burners = [multiprocessing.Process(target=busy, daemon=True) for _ in range(loops)]
    for b in burners:
        b.start()
    with multiprocessing.Pool(copies) as pool:
        lost = sum(pool.starmap(rounds, [(vlt, xtool, count)] * copies))
    for b in burners:
        b.terminate()
    print(f"{copies * count} rounds, {lost} with a lost drop")
    sys.exit(1 if lost else 0)
