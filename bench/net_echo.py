#!/usr/bin/env python3
"""The same TCP echo server written with Python's selectors module (reads of
4096 bytes, as Velta's), for bench/net_bench.py. usage: net_echo.py PORT"""
import selectors
import socket
import sys

sel = selectors.DefaultSelector()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(256)
server.setblocking(False)
pending = {}


def accept(sock):
    conn, _ = sock.accept()
    conn.setblocking(False)
    pending[conn] = bytearray()
    sel.register(conn, selectors.EVENT_READ, echo)


def flush(conn):
    out = pending[conn]
    try:
        sent = conn.send(out)
    except BlockingIOError:
        sent = 0
    del out[:sent]
    sel.modify(conn, selectors.EVENT_READ | (selectors.EVENT_WRITE if out else 0), echo)


def echo(conn, mask):
    if mask & selectors.EVENT_WRITE:
        flush(conn)
    if mask & selectors.EVENT_READ:
        data = conn.recv(4096)
        if not data:
            sel.unregister(conn)
            del pending[conn]
            conn.close()
            return
        had = bool(pending[conn])
        pending[conn] += data
        if not had:
            flush(conn)


sel.register(server, selectors.EVENT_READ, lambda sock, mask: accept(sock))
while True:
    for key, mask in sel.select():
        if key.fileobj is server:
            accept(server)
        else:
            key.data(key.fileobj, mask)
