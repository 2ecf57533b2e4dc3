#!/usr/bin/env python3
"""TCP echo over loopback: Velta's echo server (net_echo.vlt) against the same
server written with Python's selectors module (net_echo.py) and against socat
(`socat TCP-LISTEN:PORT PIPE`). The client (velta_bench_net_client) measures
throughput with 64 KiB messages and round trips per second with 1-byte
messages; runs alternate between the servers and each keeps its best.

usage: net_bench.py [-n RUNS] [BUILD_DIR]   (default: build/ beside this folder)"""
import os
import socket
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
runs = 3
if args[:1] == ["-n"]:
    runs, args = int(args[1]), args[2:]
build = args[0] if args else os.path.join(here, "..", "build")
client = os.path.join(build, "bench", "velta_bench_net_client")
MESSAGES, ROUND_TRIPS = 2000, 20000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SERVERS = {
    "Velta": lambda port: [os.path.join(build, "vlt"), os.path.join(here, "net_echo.vlt"), str(port)],
    "Python selectors": lambda port: [sys.executable, os.path.join(here, "net_echo.py"), str(port)],
    "socat": lambda port: ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "PIPE"],
}


def measure(name, mode, count):
    port = free_port()
    env = dict(os.environ, VELTA_LOG="program")
    server = subprocess.Popen(SERVERS[name](port), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        out = subprocess.run([client, str(port), mode, str(count)], capture_output=True, text=True, check=True).stdout
    finally:
        server.kill()
        server.wait()
    return float(out.split()[0])


best = {}
for _ in range(runs):
    for name in SERVERS:
        for mode, count in (("throughput", MESSAGES), ("rtt", ROUND_TRIPS)):
            value = measure(name, mode, count)
            best[(name, mode)] = max(best.get((name, mode), 0), value)

print("| server | 64 KiB messages, MB/s | 1-byte round trips/s |")
print("|---|---:|---:|")
for name in SERVERS:
    print("| %s | %.0f | %.0f |" % (name, best[(name, "throughput")], best[(name, "rtt")]))
v = best[("Velta", "throughput")], best[("Velta", "rtt")]
for name in ("Python selectors", "socat"):
    print("Velta / %s: throughput %.2f, round trips %.2f" % (name, v[0] / best[(name, "throughput")],
                                                          v[1] / best[(name, "rtt")]))
