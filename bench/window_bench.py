#!/usr/bin/env python3
"""Windows under a private Xvfb of 1920 × 1080: frames per second of
bitmapToWindow with a full-screen bitmap, through shared memory (MIT-SHM) and
through plain requests (VELTA_NO_SHM=1), and the input latency from an XTest
pointer move to the program's callback (the round trip through the program's
answer, median and 99th percentile).

usage: window_bench.py [-n RUNS] [BUILD_DIR]   (default: build/ beside this folder)"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "ui"))
from xvfb import Xvfb  # noqa: E402

args = sys.argv[1:]
runs = 3
if args[:1] == ["-n"]:
    runs, args = int(args[1]), args[2:]
build = args[0] if args else os.path.join(here, "..", "build")
vlt = os.path.join(build, "vlt")
latency_tool = os.path.join(build, "bench", "velta_bench_window_latency")
FRAMES = 200


def seconds(env, frames):
    start = time.perf_counter()
    subprocess.run([vlt, os.path.join(here, "window_frames.vlt"), str(frames)], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


with Xvfb(1920, 1080) as display:
    env = dict(os.environ, DISPLAY=display, VELTA_LOG="program")
    for label, extra in [("shared memory", {}), ("plain requests", {"VELTA_NO_SHM": "1"})]:
        e = dict(env, **extra)
        best = min(seconds(e, FRAMES) - seconds(e, 0) for _ in range(runs))
        print(f"bitmapToWindow 1920x1080, {label}: {FRAMES / best:.0f} frames/s")
    p = subprocess.Popen([vlt, os.path.join(here, "window_latency.vlt")], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    while p.stdout.readline().strip() != "ready":
        pass
    out = subprocess.run([latency_tool, "latency", "2000"], env=env, capture_output=True, text=True).stdout.split()
    subprocess.run(["xdotool", "key", "--window", subprocess.run(["xdotool", "search", "--name", "^moved"], env=env,
                    capture_output=True, text=True).stdout.split()[0], "q"], env=env, stderr=subprocess.DEVNULL)
    p.wait(timeout=30)
    print(f"input latency, XTest move to callback and back: median {out[0]} us, 99th percentile {out[1]} us")
