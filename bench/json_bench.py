#!/usr/bin/env python3
"""Times strtojson + jsontostr (bench/json_bench.vlt) against Python's
C-accelerated json.loads + json.dumps(separators=(',', ':')) on the same
10 MB document of objects, arrays, strings with escapes and numbers, and
prints the ratio Velta/Python (below 1: Velta is faster).

usage: json_bench.py [path/to/vlt]   (default: build/vlt beside this folder)"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
vlt = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "vlt")


def document(size):
    r = random.Random(1)
    words = ["alpha", "beta", "caf\u00e9", "line\nbreak", "tab\there", "quote\"d", "back\\slash", "\u20ac",
             "plain text of some length"]
    items = []
    total = 0
    while total < size:
        item = {
            "id": r.randrange(10**6),
            "name": " ".join(r.choice(words) for _ in range(r.randrange(1, 5))),
            "score": round(r.uniform(-1000, 1000), r.randrange(0, 4)),
            "ratio": r.random(),
            "tags": [r.choice(words) for _ in range(r.randrange(0, 4))],
            "active": r.random() < 0.5,
            "parent": None,
            "point": {"x": r.randrange(-500, 500), "y": r.randrange(-500, 500)},
        }
        text = json.dumps(item, ensure_ascii=r.random() < 0.5)
        total += len(text) + 1
        items.append(item)
    return json.dumps(items)


def best(f, n=5):
    t = float("inf")
    for _ in range(n):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


text = document(10 << 20)
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "doc.json")
    with open(path, "w") as f:
        f.write(text)
    out = subprocess.run([vlt, os.path.join(here, "json_bench.vlt"), path], capture_output=True, check=True,
                         text=True, encoding="latin-1", env=dict(os.environ, VELTA_LOG="program")).stdout
velta = {}
for line in out.splitlines():
    name, _, value = line.rpartition(" ")
    if name:
        velta[name] = int(value) / 1000
tree = json.loads(text)
python = {"strtojson": best(lambda: json.loads(text)),
          "jsontostr": best(lambda: json.dumps(tree, separators=(",", ":")))}
print(f"document: {len(text.encode()) / 1e6:.1f} MB")
print(f"{'operation':<12}{'velta s':>10}{'python s':>10}{'ratio':>8}")
for name in python:
    print(f"{name:<12}{velta[name]:>10.3f}{python[name]:>10.3f}{velta[name] / python[name]:>8.2f}")
v, p = velta["strtojson"] + velta["jsontostr"], python["strtojson"] + python["jsontostr"]
print(f"{'both':<12}{v:>10.3f}{p:>10.3f}{v / p:>8.2f}")
