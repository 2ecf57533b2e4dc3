#!/usr/bin/env python3
"""Runs bench/strings_bench.vlt and the same operations on Python bytes, and
prints the time ratio Velta/Python for each (below 1: Velta is faster).

usage: strings_bench.py [path/to/vlt]   (default: build/vlt beside this folder)"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
vlt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "vlt")


def velta_times():
    out = subprocess.run([vlt, os.path.join(here, "strings_bench.vlt")], capture_output=True, check=True,
                         text=True, encoding="latin-1").stdout
    times = {}
    for line in out.splitlines():
        name, _, ms = line.rpartition(" ")
        if name and ms.lstrip("-").isdigit():
            times[name] = int(ms) / 1000
    return times


def python_times():
    text = b"the quick brown fox jumps over the lazy dog "
    for _ in range(15):
        text += text
    words = [b"word "] * 100000

    def count(h, n):
        p, k = h.find(n), 0
        while p >= 0:
            k += 1
            p = h.find(n, p + len(n))
        return k

    batches = {
        "strreplace": (20, lambda: text.replace(b"fox", b"wolf")),
        "strstr": (200, lambda: text.find(b"lazy cat")),
        "strstr-loop": (5, lambda: count(text, b"fox")),
        "strcatlist": (50, lambda: b"".join(words)),
    }
    times = {}
    for name, (n, f) in batches.items():
        t0 = time.perf_counter()
        for _ in range(n):
            f()
        times[name] = time.perf_counter() - t0
    return times


v, p = velta_times(), python_times()
print(f"{'operation':<14}{'velta s':>10}{'python s':>10}{'ratio':>8}")
for name in p:
    ratio = v[name] / p[name] if p[name] > 0 else float("nan")
    print(f"{name:<14}{v[name]:>10.3f}{p[name]:>10.3f}{ratio:>8.2f}")
