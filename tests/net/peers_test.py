#!/usr/bin/env python3
"""Velta's sockets against peers written with Python's socket module, on
loopback: Velta as an echo server for a client that half-closes, Velta as a
client of a server that closes first, and a UDP exchange."""
import os
import socket
import subprocess
import sys
import time

vlt = sys.argv[1]
program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer.vlt")
env = dict(os.environ, VELTA_LOG="program")
failures = []


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(*args):
    return subprocess.Popen([vlt, program] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)


def finish(p, name, want):
    out, err = p.communicate(timeout=60)
    lines = out.decode("latin-1").split("\n")[2:]
    if lines != want:
        failures.append(f"{name}: output {lines!r}, want {want!r}\n{err.decode('latin-1')[-2000:]}")


def connect(port):
    for _ in range(200):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except ConnectionRefusedError:
            time.sleep(0.05)
    raise RuntimeError("the Velta server never listened")


# Velta echoes 1 MB to a client that shuts its sending side down early: the
# end of the stream reaches Velta once, and Velta still sends everything back.
port = free_port(socket.SOCK_STREAM)
p = start("echo", str(port))
data = os.urandom(1 << 20)
with connect(port) as c:
    c.sendall(data[:1000])
    got = c.recv(1000, socket.MSG_WAITALL)
    c.sendall(data[1000:])
    c.shutdown(socket.SHUT_WR)
    while True:
        piece = c.recv(65536)
        if not piece:
            break
        got += piece
if got != data:
    failures.append(f"echo: got {len(got)} bytes back, want {len(data)} equal bytes")
finish(p, "echo", ["echo: end of stream", "echo: done", ""])

# Velta as a client; the server answers and closes first.
with socket.socket() as listener:
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    p = start("client", "127.0.0.1:%d" % listener.getsockname()[1])
    conn, _ = listener.accept()
    with conn:
        conn.settimeout(30)
        greeting = conn.recv(100)
        conn.sendall(greeting.upper())
if greeting != b"hello from velta":
    failures.append(f"client: the server got {greeting!r}")
finish(p, "client", ["client got: HELLO FROM VELTA", "client: end of stream", ""])

# UDP: the answer comes back to the sender's own port.
port = free_port(socket.SOCK_DGRAM)
p = start("udp", str(port))
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
    u.bind(("127.0.0.1", 0))
    u.settimeout(0.05)
    answer = None
    for _ in range(200):
        u.sendto(b"ping from python", ("127.0.0.1", port))
        try:
            answer, sender = u.recvfrom(100)
            break
        except socket.timeout:
            pass
if answer != b"PING FROM PYTHON" or sender != ("127.0.0.1", port):
    failures.append(f"udp: answer {answer!r}")
finish(p, "udp", [""])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("3 passed, 0 failed")
