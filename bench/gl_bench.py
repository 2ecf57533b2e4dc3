#!/usr/bin/env python3
"""OpenGL under a private Xvfb (Mesa's llvmpipe): the cost of a forwarder call
(glVertex3f, 10^6 calls, less the loop alone; glColor3f, which draws nothing)
and triangles a second through glVertexPointerFloats + glDrawArrays, for
bench/gl_bench.vlt and the same loops in C (velta_bench_gl). Runs alternate;
each keeps its best."""
import argparse
import os
import subprocess
import sys

bench = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(bench, "..", "tests", "ui"))
from xvfb import Xvfb  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("-n", dest="runs", type=int, default=3, help="runs of each (default 3)")
parser.add_argument("build", nargs="?", default=os.path.join(bench, "..", "build"), help="the build folder")
options = parser.parse_args()
runs = options.runs
commands = {"vlt": [os.path.join(options.build, "vlt"), os.path.join(bench, "gl_bench.vlt")],
            "C": [os.path.join(options.build, "bench", "velta_bench_gl")]}


def figures(cmd, env):
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.split("\n") if line.startswith(("calls", "colour", "triangles")))}


with Xvfb(1024, 768) as display:
    env = dict(os.environ, DISPLAY=display, VELTA_LOG="program")
    best = {name: {"calls": 1e30, "colour": 1e30, "triangles": 0.0} for name in commands}
    for _ in range(runs):
        for name, cmd in commands.items():
            f = figures(cmd, env)
            best[name]["calls"] = min(best[name]["calls"], f["calls"])
            best[name]["colour"] = min(best[name]["colour"], f["colour"])
            best[name]["triangles"] = max(best[name]["triangles"], f["triangles"])
for name in commands:
    print(f"{name}: glVertex3f {best[name]['calls']:.0f} ns a call, glColor3f {best[name]['colour']:.1f} ns, "
          f"{best[name]['triangles'] / 1e6:.1f} M triangles/s (glDrawArrays of 65536)")
