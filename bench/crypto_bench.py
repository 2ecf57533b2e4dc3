#!/usr/bin/env python3
"""Runs bench/crypto_bench.vlt and `openssl speed -elapsed` (wall-clock time, as
Velta is timed) on the same machine, in
alternation, keeping each one's best of n runs, and prints Velta's figure,
openssl's, and their ratio (above 1: Velta is faster).

usage: crypto_bench.py [-n RUNS] [path/to/vlt]   (default: build/vlt beside this folder)"""
import os
import re
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
runs = 5
if args[:1] == ["-n"]:
    runs, args = int(args[1]), args[2:]
vlt = args[0] if args else os.path.join(here, "..", "build", "vlt")
MIB = 1 << 20


def velta():
    """Per line "NAME COUNT MS": the rate, in MB/s for the digests and ciphers
    (1 MiB inputs), in operations per second for the rest."""
    out = subprocess.run([vlt, os.path.join(here, "crypto_bench.vlt")], capture_output=True, check=True,
                         text=True, encoding="latin-1").stdout
    rates = {}
    for line in out.splitlines():
        m = re.fullmatch(r"(\S+) (\d+) (\d+)", line)
        if m:
            name, count, ms = m.group(1), int(m.group(2)), max(int(m.group(3)), 1)
            per_second = count * 1000 / ms
            rates[name] = per_second * MIB / 1e6 if name in ("sha256", "aes128cbc") else per_second
    return rates


def openssl():
    rates = {}
    for name, algo in (("sha256", "sha256"), ("aes128cbc", "aes-128-cbc")):
        out = subprocess.run(["openssl", "speed", "-elapsed", "-evp", algo, "-bytes", str(MIB), "-seconds", "1"],
                             capture_output=True, text=True).stdout
        rates[name] = float(out.strip().splitlines()[-1].split()[-1].rstrip("k")) / 1000
    out = subprocess.run(["openssl", "speed", "-elapsed", "-seconds", "2", "rsa2048"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("rsa 2048"):
            rates["rsa2048-private"] = float(line.split()[-2])
            rates["rsa2048-public"] = float(line.split()[-1])
    return rates


best_v, best_o = {}, {}
for _ in range(runs):
    for best, rates in ((best_v, velta()), (best_o, openssl())):
        for k, v in rates.items():
            best[k] = max(best.get(k, 0), v)

print(f"{'benchmark':<24}{'Velta':>12}{'openssl':>12}{'ratio':>8}")
for name, v in best_v.items():
    unit = "MB/s" if name in ("sha256", "aes128cbc") else "/s"
    o = best_o.get(name)
    if name.startswith("rsa2048-private"):
        o = best_o.get("rsa2048-private")
    elif name.startswith("bigPrimal"):
        print(f"{name:<24}{1000 / v:>9.1f} ms (mean)")
        continue
    ratio = f"{v / o:>8.2f}" if o else ""
    print(f"{name:<24}{v:>8.0f} {unit:<4}{o or 0:>8.0f} {unit:<4}{ratio}")
