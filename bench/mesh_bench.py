#!/usr/bin/env python3
"""Voxelises a torus of 100 000 triangles at depths 6, 8 and 10 with
bench/mesh_bench.vlt and prints the time of each mesh native and the peak
memory of each run (%M of /usr/bin/time).

usage: mesh_bench.py [path/to/vlt] [depths...]   (default: build/vlt; 6 8 10)
numpy-stl comes from Debian's python3-stl (scripts/setup.sh)."""
import math
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from stl import mesh as stlmesh
except ImportError:  # Debian's numpy-stl lives beside Debian's Python
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

here = os.path.dirname(os.path.abspath(__file__))
vlt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "vlt")
depths = [int(d) for d in sys.argv[2:]] or [6, 8, 10]


def torus(n=250, m=200, big=0.3, small=0.12):
    i, j = np.meshgrid(np.arange(n), np.arange(m), indexing="ij")
    def p(a, b):
        u, w = 2 * np.pi * a / n, 2 * np.pi * b / m
        return np.stack([0.5 + (big + small * np.cos(w)) * np.cos(u), 0.5 + (big + small * np.cos(w)) * np.sin(u),
                         0.5 + small * np.sin(w)], axis=-1).reshape(-1, 3)
    a, b, c, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
    return np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])


with tempfile.TemporaryDirectory() as tmp:
    tris = torus()
    m = stlmesh.Mesh(np.zeros(len(tris), dtype=stlmesh.Mesh.dtype))
    m.vectors[:] = tris
    path = os.path.join(tmp, "torus.stl")
    m.save(path, mode=stlmesh.stl.Mode.BINARY)
    print("torus of %d triangles" % len(tris))
    for depth in depths:
        p = subprocess.run(["/usr/bin/time", "-f", "peak %M", vlt, os.path.join(here, "mesh_bench.vlt"), path, str(depth)],
                           capture_output=True, text=True, encoding="latin-1", env=dict(os.environ, VELTA_LOG="program"))
        lines = p.stdout.splitlines()[2:] + [l for l in p.stderr.splitlines() if l.startswith("peak")]
        print("depth %d: %s" % (depth, "; ".join(l for l in lines if not l.startswith("alloc"))))
