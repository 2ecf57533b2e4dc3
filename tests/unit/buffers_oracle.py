#!/usr/bin/env python3
"""A model of the buffer package's sample loops, run over a table of inputs
(extreme samples 0x7FFF and -0x8000, volumes 0, 4096 and past 32767, ramps
that cross the clamp, every shift) and random ones. Prints one case a line:

  NAME|ARG|ARG|...|RESULT

where an argument or result is i:N (an integer), s:HEX (a string; the first
argument of a mixing native is the buffer changed in place) or nil."""
import math
import random
import struct
import sys

r = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 5)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def wrap(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def samples(b, width):
    fmt = {2: "<h", 4: "<i"}[width]
    return [struct.unpack_from(fmt, b, i)[0] for i in range(0, len(b) - len(b) % width, width)]


def pack(values, width, total):
    fmt = {2: "<h", 4: "<i"}[width]
    out = bytearray(total)
    for i, v in enumerate(values):
        struct.pack_into(fmt, out, i * width, v)
    return out


def ramp(volume, increment):
    acc = wrap((volume & 0xFFFF) << 16, 32)
    while True:
        yield acc >> 16
        acc = min(max(acc + increment, 0), 0x10000000)


SAMPLE16 = [0, 1, -1, 0x7FFF, -0x8000, 0x4000, -0x4000, 12345, -12345]
SAMPLE32 = [0, 1, -1, 0x7FFFFFFF, -0x80000000, 0x7FFF00, -0x800000, 123456789, -987654321]


def rand16(n):
    return [r.choice(SAMPLE16) if r.random() < 0.4 else r.randrange(-0x8000, 0x8000) for _ in range(n)]


def rand32(n):
    return [r.choice(SAMPLE32) if r.random() < 0.4 else r.randrange(-2**31, 2**31) for _ in range(n)]


def rand_volume():
    return r.choice([0, 1, 255, 256, 4096, 4097, 32767, 32768, 65535, 65536 + 7, -1, r.randrange(0, 5000)])


def rand_increment():
    return r.choice([0, 1, -1, 65536, -65536, 0x10000000, -0x10000000, 2**30 - 1, -2**30, r.randrange(-300000, 300000)])


def arg(v):
    if v is None:
        return "nil"
    if isinstance(v, int):
        return "i:%d" % v
    return "s:" + bytes(v).hex()


def case(name, args, result):
    print("|".join([name] + [arg(a) for a in args] + [arg(result)]))


def frames_of(length, frame, offset, count):
    return min(count, length // frame - offset)


def mix_shift(name, dst_frame, src_frame):
    n_dst = r.randrange(0, 12)
    dst = pack(rand16(n_dst * 2), 2, n_dst * 4 + r.randrange(3))
    n_src = r.randrange(0, 12)
    src = pack(rand16(n_src * src_frame // 2), 2, n_src * src_frame + r.randrange(3))
    doff, soff, count = r.randrange(-1, 4), r.randrange(-1, 4), r.randrange(-1, 14)
    shift = r.choice([0, 1, 2, 15, 16, 31, 32, 33, -1, r.randrange(0, 40)])
    out = bytearray(dst)
    n = frames_of(len(dst), dst_frame, doff, count) if doff >= 0 and soff >= 0 else 0
    n = min(n, len(src) // src_frame - soff) if n > 0 else 0
    sh = shift & 31
    for i in range(max(n, 0)):
        if name == "bufMixStereo16":
            for c in range(2):
                d = struct.unpack_from("<h", out, (doff + i) * 4 + 2 * c)[0]
                s = struct.unpack_from("<h", src, (soff + i) * 4 + 2 * c)[0]
                struct.pack_into("<h", out, (doff + i) * 4 + 2 * c, wrap(d + (s >> sh), 16))
        else:
            s = struct.unpack_from("<h", src, (soff + i) * 2)[0]
            struct.pack_into("<hh", out, (doff + i) * 4, s >> sh, s >> sh)
    case(name, [dst, doff, src, soff, count, shift], out)


MIXES = {
    # name: (dst frame, src frame, per-channel formula)
    "bufMixStereo16to32": (8, 4, lambda d, s, v: wrap(d + s * v, 32)),
    "bufMixMono16to32": (8, 2, lambda d, s, v: wrap(d + s * v, 32)),
    "bufMixStereo32to32": (8, 8, lambda d, s, v: wrap(d + (s >> 8) * v, 32)),
    "bufMixStereo32to16": (4, 8, lambda d, s, v: min(max(d + (((s >> 8) * v) >> 8), -32767), 32767)),
}


def mix_ramp(name):
    dst_frame, src_frame, formula = MIXES[name]
    dw, sw = dst_frame // 2, (2 if src_frame == 2 else src_frame // 2)
    n_dst, n_src = r.randrange(0, 40), r.randrange(0, 40)
    dst_values = rand16(2 * n_dst) if dw == 2 else rand32(2 * n_dst)
    dst = pack(dst_values, dw, n_dst * dst_frame + r.randrange(dst_frame))
    src_values = {2: rand16, 4: rand32}[sw](n_src * src_frame // sw)
    src = pack(src_values, sw, n_src * src_frame + r.randrange(src_frame))
    doff, soff, count = r.randrange(-1, 4), r.randrange(-1, 4), r.choice([r.randrange(-1, 45), 1000])
    lv, li, rv, ri = rand_volume(), rand_increment(), rand_volume(), rand_increment()
    out = bytearray(dst)
    n = 0
    if doff >= 0 and soff >= 0:
        n = min(count, len(dst) // dst_frame - doff, len(src) // src_frame - soff)
    left, right = ramp(lv, li), ramp(rv, ri)
    dfmt = "<h" if dw == 2 else "<i"
    sfmt = "<h" if sw == 2 else "<i"
    for i in range(max(n, 0)):
        vols = (next(left), next(right))
        for c in range(2):
            at = (doff + i) * dst_frame + c * dw
            s = struct.unpack_from(sfmt, src, (soff + i) * src_frame + (0 if src_frame == 2 else c * sw))[0]
            d = struct.unpack_from(dfmt, out, at)[0]
            struct.pack_into(dfmt, out, at, formula(d, s, vols[c]))
    case(name, [dst, doff, src, soff, count, lv, li, rv, ri], out)


def measure(name):
    frame, width, channels = {"bufMixStereo32Volume": (8, 4, 2), "bufMixStereo16Volume": (4, 2, 2),
                              "bufMixMono16Volume": (2, 2, 1), "bufMixStereo32Amp": (8, 4, 2),
                              "bufMixStereo16Amp": (4, 2, 2)}[name]
    k = r.randrange(0, 30)
    values = (rand16 if width == 2 else rand32)(k * channels)
    if r.random() < 0.2:
        values = [r.choice([0x7FFF, -0x8000] if width == 2 else [0x7FFFFFFF, -0x80000000])] * len(values)
    s = pack(values, width, k * frame + r.randrange(frame))
    offset, count = r.randrange(-1, 4), r.choice([r.randrange(-1, 35), 0, 10**6])
    channel = r.choice([None, 0, 1, 5])
    n = min(count, len(s) // frame - offset)
    result = None
    if count > 0 and offset >= 0 and n > 0:
        picked = [struct.unpack_from("<h" if width == 2 else "<i", s,
                                     (offset + i) * frame + (width if channel and channels == 2 else 0))[0]
                  for i in range(n)]
        if name.endswith("Amp"):
            result = max(max(picked + [0]), -min(picked + [0]))
        else:
            total = f32(0.0)
            for x in picked:
                total = f32(total + f32(float(x * x)))
            q = f32(f32(math.sqrt(total)) / f32(float(n)))
            result = int(q) if -2**31 <= q < 2**31 else -2**31
    args = [s, offset, count] + ([channel] if channels == 2 else [])
    if result is not None:
        result = wrap(result, 31)  # what an integer value holds
    case(name, args, result)


def fade():
    k = r.randrange(0, 60)
    b = pack(rand16(k), 2, 2 * k + r.randrange(2))
    length = r.choice([r.randrange(-80, 80), 100, -100, 40000, -70000, 2**30 - 1, 0])
    start = r.choice([0, 1, -1, r.randrange(0, 90), abs(length) - 1, abs(length)])
    out = bytearray(b)
    n = abs(length)
    if 0 <= start < n:
        shift = 0
        while (n >> shift) > 32767:
            shift += 1
        m = len(b) // 2
        for j in range(min(n - start, m)):
            at = 2 * (j if length > 0 else m - 1 - j)
            v = struct.unpack_from("<h", out, at)[0] * ((start + j) >> shift)
            q = abs(v) // (n >> shift)
            struct.pack_into("<h", out, at, wrap(q if v >= 0 else -q, 16))
    case("bufFade", [b, length, start], out)


def fusion():
    k = r.randrange(0, 50)
    s = bytes(r.randrange(256) for _ in range(k))
    offset, step, n = r.choice([0, 0, 1, 3, -1, k, k + 5]), r.choice([1, 1, 2, 3, 7, 0, -1]), r.choice(
        [r.randrange(-1, 70), 4, 1])
    mode, zero = r.choice([0, 1, 2, 3, None]), r.choice([0, 128, 127, 255, None])
    result = None
    if n > 0 and step >= 1 and offset >= 0:
        c = (len(s) + step - offset - 1) // step
        if c >= 1:
            xs = [wrap((s[offset + i * step] - (zero or 0)) & 0xFF, 8) for i in range(c)]
            out = bytearray(n)
            if c < n:
                acc = kk = 0
                for i in range(n):
                    out[i] = (abs(xs[kk]) if mode else xs[kk]) & 0xFF
                    acc += c
                    if acc >= n:
                        acc -= n
                        kk += 1
            else:
                acc = kk = 0
                for i in range(n):
                    group = []
                    while True:
                        group.append(xs[kk])
                        kk += 1
                        acc += n
                        if acc >= c:
                            acc -= c
                            break
                    if mode == 2:
                        v = max(abs(x) for x in group)
                    else:
                        total = sum(abs(x) if mode else x for x in group)
                        v = abs(total) // len(group) * (1 if total >= 0 else -1)
                    out[i] = v & 0xFF
            result = out
    case("strfusion", [s, offset, step, n, mode, zero], result)


for _ in range(150):
    mix_shift("bufMixStereo16", 4, 4)
    mix_shift("bufMixMono16", 4, 2)
    for name in MIXES:
        mix_ramp(name)
    for name in ["bufMixStereo32Volume", "bufMixStereo16Volume", "bufMixMono16Volume", "bufMixStereo32Amp",
                 "bufMixStereo16Amp"]:
        measure(name)
    fade()
    fusion()
