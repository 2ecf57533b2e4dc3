#!/usr/bin/env python3
"""The block compressor computed the plain way, one formula at a time.

  compressor_oracle.py THRESHOLD SLOPE ATTACK RELEASE RATE GAIN LIMIT SHIFT FLAGS COUNT...
      stdin: 32-bit little-endian stereo frames; the float settings are given
      as the hex of their single-precision bits. Runs one pass per COUNT over
      the next COUNT frames (as many whole blocks as fit; the rest of those
      frames left as zeros); writes a line of the gains after each pass ("nil"
      for a pass without a whole block), then the 16-bit stereo output.
"""
import math
import struct
import sys


def f32(hexbits):
    return struct.unpack("<f", struct.pack("<I", int(hexbits, 16)))[0]


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def main():
    a = sys.argv[1:]
    threshold, slope, attack, release = (f32(x) for x in a[0:4])
    rate = int(a[4])
    gain, limit = f32(a[5]), f32(a[6])
    shift, flags = int(a[7]), int(a[8])
    counts = [int(x) for x in a[9:]]

    threshold = 0.0 if threshold >= 0 else max(threshold, -128.0)
    slope = min(max(slope, 0.0), 1.0)
    attack = min(max(attack, 0.0001), 10.0)
    release = min(max(release, 0.0001), 10.0)
    gain = min(max(gain, -144.0), 100.0)
    thr = int(threshold * 256)
    g1 = [int(32768 * 10 ** (i * (slope - 1) / 20)) for i in range(128)] + [32768]
    g2 = [int(32768 * 10 ** (j * (slope - 1) / 5120)) for j in range(256)]
    n = 1 << shift
    r = float(rate // n)
    o = 10 ** (-2 / (rate * attack))
    t = 10 ** (-2 / (r * attack))
    A = int(t * 32768)
    B = int(o * (1 - t) / (1 - o) / n * 32768)
    R = int(10 ** (-2 / (r * release)) * 32768)
    M = int(10 ** (gain / 20) * 256)
    ceiling = int(limit * 32768)
    LOG = [0] + [int(5120 * math.log10(x)) for x in range(1, 512)]

    data = sys.stdin.buffer.read()
    frames = struct.unpack("<%di" % (len(data) // 4), data)
    out = [0] * len(frames)
    state = {"gain": 32767, "e": 0, "p": 0}
    gains = []
    at = 0
    for count in counts:
        for blk in range(count // n):
            base = 2 * (at + blk * n)
            v = frames[base:base + 2 * n]
            ds = [max(abs(v[2 * f] >> 8), abs(v[2 * f + 1] >> 8)) for f in range(n)]
            if flags & 8:
                b = sum(((d >> 1) ** 2) >> 14 for d in ds)
            elif flags & 2:
                b = max(ds)
            else:
                b = sum(ds)
            if not flags & 2:
                b >>= shift
            b = min(b, 32767)
            if flags & 8:
                level = (LOG[b] >> 1) - 10788 if b < 512 else (LOG[b >> 6] >> 1) - 6165
            else:
                level = LOG[b] - 23119 if b < 512 else LOG[b >> 6] - 13871
            c = max(level - thr, 0)
            e, p = state["e"], state["p"]
            if e < c:
                e = c + (((e - p) * A - (c - p) * B) >> 15)
            else:
                e = (e * R) >> 15
            state["e"], state["p"] = e, c
            g = ((g1[min(max(e >> 8, 0), 128)] * g2[e & 255] >> 15) * M) >> 8
            g = min(g, ceiling)
            m = state["gain"]
            step = trunc_div(g - m, 2 * n)
            for k in range(2 * n):
                x = v[k]
                y = ((m * ((x >> 16) & 0x7F)) >> 7) + ((m * ((x >> 8) & 0xFF)) >> 15) + m * (x >> 23)
                out[base + k] = min(max(y, -32768), 32767)
                m += step
            state["gain"] = g
        gains.append(state["gain"] if count // n > 0 else "nil")
        at += count
    sys.stdout.buffer.write((" ".join(map(str, gains)) + "\n").encode())
    sys.stdout.buffer.write(struct.pack("<%dh" % len(out), *out))


main()
