#!/usr/bin/env python3
"""Runs bench/fft_bench.vlt and the same transforms with numpy.fft, and prints
the time ratio Velta/numpy (below 1: Velta is faster).

usage: fft_bench.py [path/to/vlt]   (default: build/vlt beside this folder)
numpy comes from Debian's python3-numpy (scripts/setup.sh)."""
import os
import subprocess
import sys
import time

try:
    import numpy
except ImportError:  # Debian's numpy lives beside Debian's Python
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

here = os.path.dirname(os.path.abspath(__file__))
vlt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "vlt")
N, ROUNDS = 65536, 200


def velta_seconds():
    out = subprocess.run([vlt, os.path.join(here, "fft_bench.vlt")], capture_output=True, check=True,
                         text=True, encoding="latin-1").stdout
    for line in out.splitlines():
        name, _, ms = line.rpartition(" ")
        if name == "fft":
            return int(ms) / 1000
    raise SystemExit("no timing from " + vlt)


def numpy_seconds():
    i = numpy.arange(N, dtype=numpy.float32)
    x = (numpy.sin(i) + 1j * numpy.cos(i) * 0.5).astype(numpy.complex64)
    numpy.fft.fft(x)  # the plan is made by the first call
    t0 = time.perf_counter()
    for _ in range(ROUNDS):
        numpy.fft.fft(x)
    return time.perf_counter() - t0


v, p = velta_seconds(), numpy_seconds()
print(f"{'operation':<14}{'velta s':>10}{'numpy s':>10}{'ratio':>8}")
print(f"{'fft 2^16':<14}{v:>10.3f}{p:>10.3f}{v / p:>8.2f}")
